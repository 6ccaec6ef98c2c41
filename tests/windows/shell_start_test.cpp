#include "platform/shell/shell_start.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

using namespace jov::platform;
using namespace jov::wintest;

TEST(ShellStart, ElevationOfThisProcessCanBeAsked)
{
    // Wine's default token is elevated; Windows answers for the account running the tests.
    // Either way the answer matches the token's own.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    const bool known
        = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    EXPECT_EQ(is_process_elevated(), known && elevation.TokenIsElevated != 0);
}

TEST(ShellStart, StartsThroughTheDesktopShellOrSaysItCannot)
{
    TempDir dir;
    const auto root = dir / L"Games" / L"RSI Launcher";
    make_install_tree(root);
    const auto report = root / L"started_in.txt";
    const ShellStartResult result = start_through_desktop_shell(
        narrow((root / L"RSI Launcher.exe").wstring()), narrow(root.wstring()));
    if (!result.unavailable) {
        // The desktop shell was there and asked: the program runs, in its own folder.
        EXPECT_TRUE(result.started) << result.error;
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(report); }));
        EXPECT_TRUE(same_path(read_file(report), root)) << read_file(report);
    } else {
        // No desktop shell here (Wine without its desktop): nothing is started some other way.
        EXPECT_FALSE(result.started);
        EXPECT_TRUE(result.unavailable);
        EXPECT_FALSE(wait_until(
            [&] { return std::filesystem::exists(report); }, std::chrono::milliseconds(1000)));
    }
}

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

namespace {

struct NotStarted {
    const char* name;
    size_t program_length; // the program's whole path; 0: a program that is not there
};

class ShellStartRefused : public ::testing::TestWithParam<NotStarted> { };

} // namespace

// The shell answers S_FALSE when it cannot start the program: that is no start, and the
// player is told to start the launcher on their own.
TEST_P(ShellStartRefused, IsNoStart)
{
    if (!desktop_shell_reachable())
        GTEST_SKIP() << "no desktop shell here";
    TempDir dir;
    const NotStarted row = GetParam();
    std::filesystem::path program = dir / L"RSI Launcher" / L"RSI Launcher.exe";
    if (row.program_length > 0) {
        const std::wstring name = L"RSI Launcher.exe";
        const std::filesystem::path folder
            = deep_folder(dir.path(), row.program_length - name.size() - 1);
        ASSERT_FALSE(folder.empty());
        program = folder / name;
        ASSERT_TRUE(CopyFileW(sibling(L"fake_rsi_launcher.exe").c_str(),
            (L"\\\\?\\" + program.wstring()).c_str(), FALSE));
        ASSERT_EQ(program.wstring().size(), row.program_length);
    }
    const ShellStartResult result = start_through_desktop_shell(
        narrow(program.wstring()), narrow(program.parent_path().wstring()));
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.unavailable);
    EXPECT_FALSE(result.error.empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, ShellStartRefused,
    ::testing::Values(NotStarted { "Missing", 0 }, NotStarted { "PathOf275Characters", 275 }),
    [](const ::testing::TestParamInfo<NotStarted>& row) { return row.param.name; });

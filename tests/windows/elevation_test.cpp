/*
 * Checks the admin query, the program's own path and the arguments of a runas call. For the last,
 * a hook receives the call's arguments and supplies its result.
 */
#include "platform/processes/elevation.h"

#include <gtest/gtest.h>

#include <string>

using namespace jov::platform;

TEST(Elevation, IsUserAnAdminThroughTheLayer)
{
    EXPECT_TRUE(is_windows());
    // Wine answers IsUserAnAdmin with true.
    EXPECT_TRUE(is_user_admin());
}

TEST(Elevation, OwnExecutablePathIsThisProgram)
{
    const std::string exe = own_executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_NE(exe.find("win_elevation_test.exe"), std::string::npos) << exe;
}

TEST(Elevation, RunasCallCarriesVerbPathAndParameters)
{
    std::wstring verb, exe, params;
    int show = -1;
    // The hook writes to local variables by reference, so it must be removed before the test
    // returns.
    set_shell_execute_hook(
        [&](const std::wstring& v, const std::wstring& e, const std::wstring& p, int s) {
            verb = v;
            exe = e;
            params = p;
            show = s;
            return 42LL;
        });
    // Spaces, quotes and a non-ASCII letter must reach the hook unchanged.
    const long long r = shell_execute_runas(
        "C:\\Program Files\\JOV\\JOV Installer.exe", "--jov-elevated-resume \"a b\" \u00e9");
    set_shell_execute_hook({});
    EXPECT_EQ(r, 42);
    EXPECT_EQ(verb, L"runas");
    EXPECT_EQ(exe, L"C:\\Program Files\\JOV\\JOV Installer.exe");
    EXPECT_EQ(params, L"--jov-elevated-resume \"a b\" \u00e9");
    EXPECT_EQ(show, 1); // SW_SHOWNORMAL
}

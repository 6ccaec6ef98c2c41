#include "platform/processes/process_list.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

using namespace jov::platform;
using namespace jov::wintest;

// The snapshot answer that the process check falls back on when tasklist says nothing.
TEST(ProcessNameRunning, SeesARunningLauncherByNameInAnyCase)
{
    TempDir dir;
    make_install_tree(dir.path());
    {
        RunningLauncher launcher(dir / L"RSI Launcher.exe");
        ASSERT_TRUE(launcher.started());
        EXPECT_EQ(process_name_running("RSI Launcher.exe"), std::optional<bool>(true));
        EXPECT_EQ(process_name_running("rsi launcher.EXE"), std::optional<bool>(true));
        EXPECT_EQ(process_name_running("RSI Launcher"), std::optional<bool>(false));
        EXPECT_EQ(process_name_running("RSI Launcher.exe.exe"), std::optional<bool>(false));
    }
    // Ended: gone from the snapshot once the system has let go of it.
    EXPECT_TRUE(wait_until([] { return process_name_running("RSI Launcher.exe") == false; },
        std::chrono::seconds(10)));
}

TEST(ProcessNameRunning, EmptyNameIsNeverRunning)
{
    EXPECT_EQ(process_name_running(""), std::optional<bool>(false));
}

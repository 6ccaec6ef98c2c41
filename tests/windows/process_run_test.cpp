/*
 * Starts real programs and checks what comes back. The hidden runs mostly use the helper
 * echo_args.exe, which prints each argument as a bracketed line, so echoed_args can turn the
 * output back into a list and compare it with what was passed. An empty optional means that there
 * is no answer, because the program never started or ran past its time limit. The start_program
 * tests at the end check the working folder and the error text.
 */
#include "platform/processes/process_run.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

#include <vector>

using namespace jov::platform;
using namespace jov::wintest;

namespace {
// The lines "[arg]" that echo_args printed, as the arguments it received.
std::vector<std::string> echoed_args(const std::string& output)
{
    // A "[" counts only at the start of a line, and the argument runs to the next "]" that ends a
    // line. So "[/NH]\nshow=1,0\n" gives one argument, "[]\n" gives an empty one, and "[a]b]\n"
    // gives "a]b". A last line without its end is dropped.
    std::vector<std::string> args;
    std::size_t pos = 0;
    while ((pos = output.find('[', pos)) != std::string::npos) {
        if (pos != 0 && output[pos - 1] != '\n') {
            ++pos;
            continue;
        }
        const std::size_t end = output.find("]\n", pos);
        if (end == std::string::npos)
            break;
        args.push_back(output.substr(pos + 1, end - pos - 1));
        // Steps over both the bracket and the line break, so the next "[" is seen at a line start.
        pos = end + 2;
    }
    return args;
}
} // namespace

// A program that hangs (a stuck tasklist) is ended at the time limit and gives no answer.
TEST(HiddenRun, AHungProgramIsEndedAtTheTimeLimit)
{
    const auto run = run_hidden_capture(
        narrow(sibling(L"echo_args.exe")), { "--hang" }, std::chrono::milliseconds(500));
    EXPECT_FALSE(run.has_value());
    // Ended, not left behind: the image can be replaced at once.
    TempDir dir;
    std::filesystem::copy_file(sibling(L"echo_args.exe"), dir / L"echo_args.exe");
    EXPECT_FALSE(run_hidden_capture(
        narrow((dir / L"echo_args.exe").wstring()), { "--hang" }, std::chrono::milliseconds(300))
                     .has_value());
    // Windows does not delete the image of a running program, so success shows that the process
    // was gone when the call returned.
    EXPECT_TRUE(DeleteFileW((dir / L"echo_args.exe").c_str())) << GetLastError();
}

TEST(HiddenRun, CapturesOutputErrorAndExitCode)
{
    const std::vector<std::string> args { "/NH", "/FO", "CSV", "/FI",
        "IMAGENAME eq RSI Launcher.exe", "--exit=3" };
    const auto run = run_hidden_capture(narrow(sibling(L"echo_args.exe")), args);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 3u);
    // The filter with its blanks arrives as one argument, all six in order.
    EXPECT_EQ(echoed_args(run->output), args);
    // Standard error arrives in the same string as standard output.
    EXPECT_NE(run->output.find("to stderr"), std::string::npos) << run->output;
}

TEST(HiddenRun, StartsWithoutWindowOrConsole)
{
    const auto run = run_hidden_capture(narrow(sibling(L"echo_args.exe")), {});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0u);
    EXPECT_NE(run->output.find("show=1,0\n"), std::string::npos) << run->output; // SW_HIDE
    EXPECT_NE(run->output.find("console=0\n"), std::string::npos) << run->output;
}

TEST(HiddenRun, ArgumentsSurviveQuoting)
{
    // Windows passes a single command line that the program splits again, and each entry strains
    // that differently. The empty argument vanishes without quotes, blanks and tabs would split
    // one, and a backslash before a quote, also before the closing one, must be doubled or it
    // escapes the quote.
    const std::vector<std::string> args { "", "plain", "two words", "say \"hi\"",
        "C:\\dir with space\\", "back\\\\slash\\\"quote", "tab\there", "Grüße" };
    const auto run = run_hidden_capture(narrow(sibling(L"echo_args.exe")), args);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(echoed_args(run->output), args);
}

TEST(HiddenRun, ReadsMoreThanAPipeBufferHolds)
{
    // A program blocks once the pipe is full, so the output has to be read while it runs and not
    // after its exit. The size is a lower bound because the helper prints other lines as well.
    const auto run = run_hidden_capture(narrow(sibling(L"echo_args.exe")), { "--bulk=300000" });
    ASSERT_TRUE(run.has_value());
    EXPECT_GE(run->output.size(), 300000u);
    EXPECT_EQ(run->exit_code, 0u);
}

TEST(HiddenRun, MissingProgramIsNotStarted)
{
    TempDir dir;
    EXPECT_FALSE(run_hidden_capture(narrow((dir / L"missing.exe").wstring()), {}).has_value());
    EXPECT_FALSE(run_hidden_capture("", {}).has_value());
}

TEST(HiddenRun, SystemToolsComeFromTheSystemFolder)
{
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string tasklist = system_program_path("tasklist.exe");
    EXPECT_TRUE(same_path(tasklist, std::filesystem::path(system) / L"tasklist.exe")) << tasklist;

    // A planted tasklist.exe in the current folder is never the one that runs.
    TempDir dir;
    std::filesystem::copy_file(sibling(L"echo_args.exe"), dir / L"tasklist.exe");
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    // The planted copy would echo "[/NH]" and exit with 7, so either check below would show that
    // it ran.
    const auto run = run_hidden_capture(tasklist, { "/NH", "--exit=7" });
    // Restored before any ASSERT can leave the test, and before the temp folder is removed, as a
    // process's current folder cannot be deleted.
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->output.find("[/NH]"), std::string::npos) << run->output;
    EXPECT_NE(run->exit_code, 7u);
}

TEST(StartProgram, RunsInTheGivenFolder)
{
    TempDir dir;
    const auto root = dir / L"Roberts Space Industries" / L"RSI Launcher";
    make_install_tree(root);
    const auto report = root / L"started_in.txt";

    const StartResult result
        = start_program(narrow((root / L"RSI Launcher.exe").wstring()), narrow(root.wstring()));
    ASSERT_TRUE(result.started) << result.error;
    // The program runs on its own once started, so its report is waited for.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(report); }));
    EXPECT_TRUE(same_path(read_file(report), root)) << read_file(report);
}

TEST(StartProgram, MissingProgramReportsTheSystemError)
{
    TempDir dir;
    const StartResult result = start_program(
        narrow((dir / L"RSI Launcher.exe").wstring()), narrow(dir.path().wstring()));
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.error.empty());
    // Windows ends its system messages with a line break; the error text must come without it.
    EXPECT_EQ(result.error.back() == '\n', false);
}

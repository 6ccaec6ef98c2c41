#include "platform/processes/process_run.h"
#include "platform/system/console.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

#include <io.h>

#include <cstdio>

using namespace jov::platform;
using namespace jov::wintest;

namespace {

// Progress, an ellipsis, letters beyond Latin-1 and one outside the basic plane.
const std::string TEXT = "Gr\xc3\xbc\xc3\x9f"
                         "e \xe2\x80\xa6 \xe2\x9c\x93 \xf0\x9f\x9a\x80";

} // namespace

// Redirected to a pipe or a file, the text arrives as its UTF-8 bytes.
TEST(Console, PipeGetsTheUtf8Bytes)
{
    for (const char* stream : { "out", "err" }) {
        const std::optional<CapturedRun> run
            = run_hidden_capture(narrow(sibling(L"write_text.exe")), { TEXT, stream });
        ASSERT_TRUE(run) << stream;
        EXPECT_EQ(run->exit_code, 0u) << stream;
        EXPECT_EQ(run->output, TEXT) << stream;
    }
}

// A console whose code page is not UTF-8 still shows the characters themselves, not their
// bytes read in that code page ("â€¦" for "…").
TEST(Console, ConsoleShowsTheCharacters)
{
    FreeConsole();
    if (!AllocConsole())
        GTEST_SKIP() << "no console can be opened here";
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        // Wine without a display gives a console that answers nothing.
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
        FreeConsole();
        GTEST_SKIP() << "the console here does not work (Wine without a display)";
    }
    // Standard output becomes the console for the C library too, as for jov-cli started in
    // one; the test's own output goes back to where it went.
    std::fflush(stdout);
    const HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
    const int saved = _dup(_fileno(stdout));
    ASSERT_NE(saved, -1);
    ASSERT_TRUE(std::freopen("CONOUT$", "w", stdout));
    SetStdHandle(STD_OUTPUT_HANDLE, console);
    ASSERT_TRUE(SetConsoleOutputCP(1252));
    CONSOLE_SCREEN_BUFFER_INFO info {};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));

    write_text(ConsoleStream::output, TEXT);

    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);

    const std::wstring expected = widen(TEXT);
    std::wstring shown(expected.size() + 4, L'\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(
        console, shown.data(), static_cast<DWORD>(shown.size()), info.dwCursorPosition, &got));
    shown.resize(got);
    SetStdHandle(STD_OUTPUT_HANDLE, before);
    CloseHandle(console);
    FreeConsole();
    EXPECT_EQ(narrow(shown.substr(0, expected.size())), TEXT);
}

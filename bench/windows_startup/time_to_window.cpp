// Starts a program in its own folder and prints the milliseconds until it shows its first
// visible top-level window, then ends it. Used by run.sh to time the installer's start-up.
//
//   time_to_window.exe PROGRAM [TIMEOUT_MS]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Carries data through the LPARAM of EnumWindows: pid goes in as the process to match, found comes
// back as the result.
struct Search {
    DWORD pid;
    bool found;
};

// Stops the enumeration with FALSE at the first match. Windows are matched by process id alone, so
// one opened by a child process does not count.
BOOL CALLBACK visible_window_of(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !IsWindowVisible(window))
        return TRUE;
    search->found = true;
    return FALSE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fwprintf(stderr, L"usage: time_to_window PROGRAM [TIMEOUT_MS]\n");
        return 2;
    }
    const std::wstring program = argv[1];
    const ULONGLONG timeout = argc > 2 ? _wtoi(argv[2]) : 60000;
    const std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
    // CreateProcessW needs a writable command line, hence a separate string; the quotes keep a
    // path with spaces as one argument.
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    LARGE_INTEGER frequency, started, now;
    QueryPerformanceFrequency(&frequency);
    // The clock starts before CreateProcessW, so creating the process is part of the result.
    QueryPerformanceCounter(&started);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
            folder.c_str(), &startup, &info)) {
        fwprintf(stderr, L"could not start %ls: error %lu\n", program.c_str(), GetLastError());
        return 1;
    }
    Search search { info.dwProcessId, false };
    double elapsed_ms = 0;
    for (;;) {
        EnumWindows(visible_window_of, reinterpret_cast<LPARAM>(&search));
        QueryPerformanceCounter(&now);
        // Ticks divided by ticks per second, times 1000: 3,000,000 ticks at 10,000,000 per second
        // give 300 ms.
        elapsed_ms = 1000.0 * double(now.QuadPart - started.QuadPart) / double(frequency.QuadPart);
        if (search.found || elapsed_ms > double(timeout)
            || WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0)
            break;
        Sleep(2);
    }
    // TerminateProcess returns before the process is gone, so the wait allows it up to 10 seconds.
    TerminateProcess(info.hProcess, 0);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // Reached after a timeout and also when the program ended by itself without a window.
    if (!search.found) {
        fwprintf(stderr, L"no window within %.0f ms\n", elapsed_ms);
        return 1;
    }
    wprintf(L"%.1f\n", elapsed_ms);
    return 0;
}

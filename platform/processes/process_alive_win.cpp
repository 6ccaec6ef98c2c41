#include "platform/processes/process_alive.h"

#include <windows.h>

namespace jov::platform {

bool is_process_alive(std::uint32_t pid)
{
    if (pid == 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; // runs, but is not ours to open
    DWORD code = 0;
    const BOOL got = GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return !got || code == STILL_ACTIVE;
}

} // namespace jov::platform

// A DLL that must never be loaded: copied beside a release program under the names of DLLs a
// program might look for in its own folder (version.dll, Qt6Core.dll, libstdc++-6.dll). When
// a process loads it, it leaves "<its own path>.loaded" behind.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return TRUE;
    const std::wstring marker = std::wstring(path, n) + L".loaded";
    const HANDLE h = CreateFileW(
        marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return TRUE;
}

// Helpers shared by the Windows rig tests: temporary folders, fixture programs, fake install
// trees, and waiting with a bound.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace jov::wintest {

inline std::string narrow(const std::wstring& wide)
{
    const int n = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::wstring widen(const std::string& utf8)
{
    const int n
        = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// A program built beside the running test.
inline std::wstring sibling(const wchar_t* name)
{
    wchar_t buf[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring path(buf, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + name;
}

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An install tree: "RSI Launcher.exe" (the fake launcher program) and resources\app.asar.
inline void make_install_tree(const std::filesystem::path& root)
{
    std::filesystem::create_directories(root / L"resources");
    std::filesystem::copy_file(sibling(L"fake_rsi_launcher.exe"), root / L"RSI Launcher.exe",
        std::filesystem::copy_options::overwrite_existing);
    write_file(root / L"resources" / L"app.asar", "asar");
}

// Polls `done` until it holds or `limit` has passed.
inline bool wait_until(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Wine's Unix name of a path, for the few steps the Win32 API cannot make under Wine; empty
// on Windows.
inline std::string unix_name(const std::filesystem::path& path)
{
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto fn = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = fn ? fn(path.c_str()) : nullptr;
    const std::string out = name ? name : "";
    if (name)
        HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Runs a Unix program under Wine, then waits (bounded) until `done` holds: a Unix process
// cannot be waited for from here.
inline bool run_unix_until(const std::wstring& command, const std::function<bool()>& done)
{
    std::wstring line = command;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(
            nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return wait_until(done, std::chrono::seconds(10));
}

inline bool exists_no_follow(const std::filesystem::path& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A link to a folder. Wine 8 answers CreateSymbolicLinkW with success but makes nothing; it
// shows a Unix symbolic link as a reparse-point folder, so there the Unix `ln` makes it.
inline bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target)
{
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        && exists_no_follow(link))
        return true;
    const std::string from = unix_name(target);
    const std::string to = unix_name(link);
    if (from.empty() || to.empty())
        return false;
    return run_unix_until(L"Z:\\bin\\ln -s \"" + widen(from) + L"\" \"" + widen(to) + L"\"",
        [&] { return exists_no_follow(link); });
}

// Removes a folder and everything in it without following links: a link is removed itself
// (under Wine by the Unix `rm`, as the Win32 calls refuse a Unix link).
inline void remove_tree(const std::filesystem::path& folder)
{
    WIN32_FIND_DATAW data {};
    HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::filesystem::path path = folder / name;
            const bool is_folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                if (!(is_folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
                    const std::string unix = unix_name(path);
                    if (!unix.empty())
                        run_unix_until(L"Z:\\bin\\rm -f \"" + widen(unix) + L"\"",
                            [&] { return !exists_no_follow(path); });
                }
            } else if (is_folder) {
                remove_tree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// A fresh folder below the temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        static int counter = 0;
        _path = std::filesystem::path(base)
            / (L"jov-test-" + std::to_wstring(GetCurrentProcessId()) + L"-"
                + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter));
        std::filesystem::create_directories(_path);
        // The long form, so paths compare equal to what the system hands back.
        wchar_t full[MAX_PATH + 1] = {};
        if (GetLongPathNameW(_path.c_str(), full, MAX_PATH))
            _path = full;
    }
    ~TempDir() { remove_tree(_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path operator/(const std::wstring& rel) const { return _path / rel; }

private:
    std::filesystem::path _path;
};

// A folder below `root` whose path is `length` characters long (at least, when `root` is
// longer than `length` - 2), made through the extended-length form so it can pass MAX_PATH;
// empty when it could not be made.
inline std::filesystem::path deep_folder(const std::filesystem::path& root, size_t length)
{
    std::wstring deep = root.wstring();
    while (deep.size() < length) {
        // What the last name needs; a longer way goes in names of 60, leaving at least two
        // characters (a separator and a name) for the next one.
        size_t n = length - deep.size() - 1;
        if (n > 60)
            n = std::min<size_t>(60, n - 2);
        deep += L"\\" + std::wstring(std::max<size_t>(n, 1), L'd');
        if (!CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)
            && GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
    return deep;
}

inline bool same_path(const std::string& a, const std::filesystem::path& b)
{
    return CompareStringOrdinal(widen(a).c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A process started from a fake install tree, ended when the test is over. It counts as
// started once it has written its report: ending a process that is still starting up can
// leave Wine's console host behind, which keeps the rig's output open.
class RunningLauncher {
public:
    explicit RunningLauncher(const std::filesystem::path& exe)
    {
        const std::filesystem::path report = exe.parent_path() / L"started_in.txt";
        std::error_code ec;
        std::filesystem::remove(report, ec);
        std::wstring command_line = L"\"" + exe.wstring() + L"\" --stay";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        _created = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
            nullptr, exe.parent_path().c_str(), &startup, &_info);
        _started = _created && wait_until([&] { return std::filesystem::exists(report); });
    }
    ~RunningLauncher()
    {
        if (!_created)
            return;
        TerminateProcess(_info.hProcess, 0);
        WaitForSingleObject(_info.hProcess, 10000);
        CloseHandle(_info.hProcess);
        CloseHandle(_info.hThread);
    }
    RunningLauncher(const RunningLauncher&) = delete;
    RunningLauncher& operator=(const RunningLauncher&) = delete;
    bool started() const { return _started; }

private:
    PROCESS_INFORMATION _info {};
    bool _created = false;
    bool _started = false;
};

} // namespace jov::wintest

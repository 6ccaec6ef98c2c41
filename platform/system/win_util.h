// Internal helpers of the Win32 implementations. Included by *_win.cpp only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace jov::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The path for a file call: made absolute, and in the extended-length form ("\\?\",
// "\\?\UNC\") once it is long enough to run into MAX_PATH, so every file step works in a
// launcher folder deeper than 260 characters.
std::wstring file_path(std::string_view utf8);
// An absolute path in the extended-length form once it is long enough to run into MAX_PATH;
// left as it is otherwise. For paths already made absolute and clean.
std::wstring long_path(std::wstring path);

// A module loaded from the system folder only. An installer usually runs from a downloads
// folder, where a planted DLL of the same name must never be picked up.
class SystemLibrary {
public:
    explicit SystemLibrary(const wchar_t* name)
        : _module(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
    { }
    ~SystemLibrary()
    {
        if (_module)
            FreeLibrary(_module);
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    explicit operator bool() const { return _module != nullptr; }

    template <typename Fn> Fn get(const char* symbol) const
    {
        if (!_module)
            return nullptr;
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(_module, symbol)));
    }

private:
    HMODULE _module;
};

// Owns a kernel handle; INVALID_HANDLE_VALUE and null both count as empty.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h)
        : _h(h)
    { }
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept
        : _h(o._h)
    {
        o._h = nullptr;
    }
    Handle& operator=(Handle&& o) noexcept
    {
        if (this != &o) {
            reset();
            _h = o._h;
            o._h = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return _h; }
    explicit operator bool() const { return _h != nullptr && _h != INVALID_HANDLE_VALUE; }
    void reset()
    {
        if (*this)
            CloseHandle(_h);
        _h = nullptr;
    }

private:
    HANDLE _h = nullptr;
};

// Owns a FindFirstFile search handle.
class FindHandle {
public:
    explicit FindHandle(HANDLE h)
        : _h(h)
    { }
    ~FindHandle()
    {
        if (*this)
            FindClose(_h);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

    HANDLE get() const { return _h; }
    explicit operator bool() const { return _h != nullptr && _h != INVALID_HANDLE_VALUE; }

private:
    HANDLE _h;
};

// Owns an opened registry key. The predefined roots are never closed.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() { reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens `sub_key` below `parent` for reading; false (and empty) on failure.
    bool open(HKEY parent, const wchar_t* sub_key)
    {
        reset();
        HKEY key = nullptr;
        if (RegOpenKeyExW(parent, sub_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        _key = key;
        return true;
    }
    HKEY get() const { return _key; }
    explicit operator bool() const { return _key != nullptr; }
    void reset()
    {
        if (_key)
            RegCloseKey(_key);
        _key = nullptr;
    }

private:
    HKEY _key = nullptr;
};

// True for a folder entry that leads elsewhere: a symbolic link or junction (a name-surrogate
// tag), or a reparse point without a tag, which is how Wine shows a Unix link. Folders with
// other tags (cloud placeholders and the like) are really here.
inline bool is_folder_link(const WIN32_FIND_DATAW& data)
{
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && (data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0));
}

// Full path of a program in the system folder (GetSystemDirectoryW), or empty.
std::wstring system_folder_path(std::wstring_view file_name);

// The system's description of an error code, without the trailing line break.
std::string error_text(DWORD code);

} // namespace jov::platform::win

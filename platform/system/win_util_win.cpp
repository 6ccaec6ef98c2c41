/*
 * Converts text between UTF-8 and UTF-16 and prepares paths and error messages for Win32 calls. A
 * UTF-8 path is widened, has its slashes turned and is made absolute, and only then gets the
 * extended-length prefix, because that prefix switches off the system's own path clean-up. A
 * failed conversion comes back as an empty string, the same as empty input.
 */
#include "platform/system/win_util.h"

namespace jov::platform::win {

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // The first call only measures. The length is passed explicitly, so n counts no terminating
    // NUL and the view need not have one.
    const int n
        = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring file_path(std::string_view utf8)
{
    std::wstring path = widen(utf8);
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    if (path.empty() || path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    // The extended form skips the system's clean-up of "." and "..", so that is done first;
    // GetFullPathNameW itself has no length limit.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        std::wstring full(n, L'\0');
        n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
        // On success the second call returns the length without the NUL, which is below the buffer
        // size. A larger value means the buffer was too small, and the path then stays as it was
        // widened.
        if (n > 0 && n < full.size()) {
            full.resize(n);
            path = std::move(full);
        }
    }
    return long_path(std::move(path));
}

std::wstring long_path(std::wstring path)
{
    // Folder calls stop at MAX_PATH - 12 (room for an 8.3 name): the long form starts there.
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    // "\\server\share\x" becomes "\\?\UNC\server\share\x": substr(2) drops the two leading
    // backslashes.
    if (path.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::string narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring system_folder_path(std::wstring_view file_name)
{
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n > MAX_PATH)
        return {};
    std::wstring path(buf, n);
    if (!path.empty() && path.back() != L'\\')
        path.push_back(L'\\');
    path.append(file_name);
    return path;
}

std::string error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text;
    if (n > 0 && buffer)
        text.assign(buffer, n);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so it is released with
    // LocalFree once copied.
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "error " + std::to_string(code);
    return narrow(text);
}

} // namespace jov::platform::win

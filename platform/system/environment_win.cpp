/*
 * Reads the environment, the known folder and the file tree through the wide Windows calls,
 * converting from UTF-8 on the way in and back on the way out. The walk keeps its stack of folders
 * in UTF-16 and narrows a path only when it hands a file to the callback.
 */
#include "platform/system/environment.h"

#include "platform/system/text.h"
#include "platform/system/win_util.h"

#include <shlobj.h>

#include <vector>

namespace jov::platform {

std::optional<std::string> environment_variable(const std::string& name)
{
    const std::wstring wide_name = win::widen(name);
    std::wstring value(256, L'\0');
    // Repeats until the value fits, since it may grow between two calls. A value of 300 characters
    // returns 301 at first; the second call, with 301 places, returns 300, and the text is cut to
    // that.
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(
            wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0)
            return std::nullopt; // unset, or set to the empty text
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        value.resize(n); // n holds the size needed, terminator included
    }
}

std::optional<std::string> local_app_data_folder()
{
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<std::string> result;
    if (SUCCEEDED(hr) && path && *path)
        result = win::narrow(path);
    // Runs on failure too: the caller has to free the pointer whatever the result, and null is
    // accepted.
    CoTaskMemFree(path);
    return result;
}

bool is_folder(const std::string& path)
{
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(win::file_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void walk_files(const std::string& root,
    const std::function<void(const std::string& path, const std::string& name)>& on_file)
{
    std::vector<std::wstring> pending { win::widen(root) };
    while (!pending.empty()) {
        const std::wstring folder = std::move(pending.back());
        pending.pop_back();
        std::wstring pattern = folder;
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
            pattern.push_back(L'\\');
        const std::wstring prefix = pattern;
        pattern.push_back(L'*');

        WIN32_FIND_DATAW data {};
        win::FindHandle find(FindFirstFileExW(win::long_path(pattern).c_str(), FindExInfoBasic,
            &data, FindExSearchNameMatch, nullptr, 0));
        if (!find)
            continue; // cannot be listed: passed over
        std::vector<std::wstring> sub_folders;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Links to folders are not entered: they can loop back up the tree.
                if (!win::is_folder_link(data))
                    sub_folders.push_back(prefix + name);
                continue;
            }
            on_file(win::narrow(prefix + name), win::narrow(name));
        } while (FindNextFileW(find.get(), &data));
        // FindNextFileW returns zero both at the end and on an error, so the last error decides.
        // It must be read before another system call can replace it. On an error the sub-folders
        // gathered so far are dropped with the rest of the stack.
        if (GetLastError() != ERROR_NO_MORE_FILES)
            return;
        // Reversed so that the sub-folder listed first ends up at the back and is taken next.
        for (auto it = sub_folders.rbegin(); it != sub_folders.rend(); ++it)
            pending.push_back(std::move(*it));
    }
}

} // namespace jov::platform

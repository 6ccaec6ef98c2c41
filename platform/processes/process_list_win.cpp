#include "platform/processes/process_list.h"

#include "platform/system/win_util.h"

#include <tlhelp32.h>

namespace jov::platform {

namespace {
constexpr DWORD IMAGE_PATH_CAPACITY = 32768; // UTF-16 code units, the longest Win32 path

// The image path of one process, or empty when it cannot be opened or queried.
std::wstring image_path_of(DWORD process_id)
{
    win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process)
        return {};
    std::wstring buffer(IMAGE_PATH_CAPACITY, L'\0');
    DWORD size = IMAGE_PATH_CAPACITY;
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size))
        return {};
    buffer.resize(size);
    return buffer;
}

// Walks the snapshot, calling `visit` with each entry until it returns false. False when no
// snapshot could be taken.
template <typename Visit> bool for_each_process(Visit visit)
{
    win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry))
        return GetLastError() == ERROR_NO_MORE_FILES;
    do {
        // szExeFile is terminated by the API, but a bounded length costs nothing.
        const std::wstring exe_file(
            entry.szExeFile, wcsnlen(entry.szExeFile, std::size(entry.szExeFile)));
        if (!visit(exe_file, entry.th32ProcessID))
            break;
    } while (Process32NextW(snapshot.get(), &entry));
    return true;
}
} // namespace

std::vector<std::string> process_image_paths(
    const std::function<bool(const std::string& exe_file)>& name_matches)
{
    std::vector<std::string> paths;
    for_each_process([&](const std::wstring& exe_file, DWORD process_id) {
        if (name_matches && name_matches(win::narrow(exe_file))) {
            const std::wstring image = image_path_of(process_id);
            if (!image.empty())
                paths.push_back(win::narrow(image));
        }
        return true;
    });
    return paths;
}

std::optional<bool> process_name_running(const std::string& exe_file)
{
    const std::wstring wanted = win::widen(exe_file);
    if (wanted.empty())
        return false;
    bool found = false;
    const bool listed = for_each_process([&](const std::wstring& name, DWORD) {
        found = CompareStringOrdinal(name.data(), static_cast<int>(name.size()), wanted.data(),
                    static_cast<int>(wanted.size()), TRUE)
            == CSTR_EQUAL;
        return !found;
    });
    if (!listed)
        return std::nullopt;
    return found;
}

} // namespace jov::platform

#include "platform/process_list.h"

#include "platform/win_util.h"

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
} // namespace

std::vector<std::string> process_image_paths(
    const std::function<bool(const std::string& exe_file)>& name_matches)
{
    std::vector<std::string> paths;
    win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return paths;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry))
        return paths;
    do {
        // szExeFile is terminated by the API, but a bounded length costs nothing.
        const std::wstring exe_file(
            entry.szExeFile, wcsnlen(entry.szExeFile, std::size(entry.szExeFile)));
        if (!name_matches || !name_matches(win::narrow(exe_file)))
            continue;
        const std::wstring image = image_path_of(entry.th32ProcessID);
        if (!image.empty())
            paths.push_back(win::narrow(image));
    } while (Process32NextW(snapshot.get(), &entry));
    return paths;
}

} // namespace jov::platform

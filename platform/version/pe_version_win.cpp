/*
 * Opens a file through Win32 and gives pe_file_version a reader over its handle, which stays open
 * until the parse has returned.
 */
#include "platform/version/pe_version.h"

#include "platform/system/win_util.h"

namespace jov::platform {

std::optional<std::string> get_file_version_pe(const std::string& path_utf8)
{
    if (path_utf8.empty() || path_utf8.find('\0') != std::string::npos)
        return std::nullopt;
    const std::wstring path = win::file_path(path_utf8);
    if (path.empty())
        return std::nullopt;
    win::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size {};
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size))
        return std::nullopt;
    return pe_file_version(
        static_cast<std::uint64_t>(size.QuadPart), [&file](std::uint64_t offset, std::size_t want) {
            std::string out(want, '\0');
            // The handle is opened without FILE_FLAG_OVERLAPPED, so ReadFile still waits for the
            // data and only takes its start from this structure. Offset 0x100000010 splits into
            // OffsetHigh 1 and Offset 0x10.
            OVERLAPPED at {};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            // A failed read becomes an empty string, which Image::bytes refuses as too short.
            if (!ReadFile(file.get(), out.data(), static_cast<DWORD>(want), &got, &at))
                got = 0;
            out.resize(got);
            return out;
        });
}

} // namespace jov::platform

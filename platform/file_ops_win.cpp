#include "platform/file_ops.h"

#include "platform/win_util.h"

namespace jov::platform {

namespace {

std::string describe(DWORD err)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    while (!wide.empty()
        && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '
            || wide.back() == L'.'))
        wide.pop_back();
    std::string out = win::narrow(wide);
    if (out.empty())
        out = "Windows error";
    return out + " [" + std::to_string(err) + "]";
}

FileStep from_error(DWORD err)
{
    const bool refused = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION
        || err == ERROR_LOCK_VIOLATION || err == ERROR_WRITE_PROTECT;
    return { refused ? FileStepResult::refused : FileStepResult::failed, describe(err) };
}

FileStep last_error()
{
    return from_error(GetLastError());
}

} // namespace

FileStep replace_file(const std::string& from_utf8, const std::string& to_utf8)
{
    const std::wstring to = win::widen(to_utf8);
    // Windows refuses to replace a read-only file; Wine replaces it anyway. Asking first gives
    // the same answer everywhere.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
        && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return from_error(ERROR_ACCESS_DENIED);
    // WRITE_THROUGH: the call returns once the new name is on the disk.
    if (!MoveFileExW(win::widen(from_utf8).c_str(), to.c_str(),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

FileStep copy_file_keep_times(const std::string& from_utf8, const std::string& to_utf8)
{
    const std::wstring from = win::widen(from_utf8);
    const std::wstring to = win::widen(to_utf8);

    // Taken before the copy, which may itself touch the source's access time.
    WIN32_FILE_ATTRIBUTE_DATA source {};
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &source))
        return last_error();

    // CopyFileW carries the attributes and the last-write time; the creation and access times
    // are set below.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
        return last_error();

    // FILE_WRITE_ATTRIBUTES is granted even when the copy came out read-only.
    win::Handle out(CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out)
        return last_error();
    if (!SetFileTime(
            out.get(), &source.ftCreationTime, &source.ftLastAccessTime, &source.ftLastWriteTime))
        return last_error();
    return {};
}

OutputFile::~OutputFile()
{
    close();
}

FileStep OutputFile::open(const std::string& path_utf8)
{
    close();
    // Others may read while it is written; nobody may write or delete it under us.
    const HANDLE h = CreateFileW(win::widen(path_utf8).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    _handle = reinterpret_cast<std::intptr_t>(h);
    return {};
}

FileStep OutputFile::write(const char* data, std::size_t size)
{
    if (_handle == -1)
        return from_error(ERROR_INVALID_HANDLE);
    const HANDLE h = reinterpret_cast<HANDLE>(_handle);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr))
            return last_error();
        if (written == 0)
            return from_error(ERROR_WRITE_FAULT);
        data += written;
        size -= written;
    }
    return {};
}

FileStep OutputFile::sync()
{
    if (_handle == -1)
        return from_error(ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_handle)))
        return last_error();
    return {};
}

void OutputFile::close()
{
    if (_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(_handle));
    _handle = -1;
}

bool OutputFile::is_open() const
{
    return _handle != -1;
}

} // namespace jov::platform

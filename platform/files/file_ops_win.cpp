#include "platform/files/file_ops.h"
#include "platform/files/file_ops_native.h"

#include "platform/system/win_util.h"

namespace jov::platform {

namespace {

// The system's text, with the code for whoever reads a log.
std::string describe(DWORD err)
{
    std::string text = win::error_text(err);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + " [" + std::to_string(err) + "]";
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

// The volume and file id of a file, read without keeping it from anyone.
bool file_id(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const win::Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h && GetFileInformationByHandle(h.get(), &info);
}

bool same_file(const std::wstring& a, const std::wstring& b)
{
    BY_HANDLE_FILE_INFORMATION x {}, y {};
    return file_id(a, x) && file_id(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber
        && x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

} // namespace

namespace native {

ReplaceStep replace_once(const std::string& from_utf8, const std::string& to_utf8)
{
    const std::wstring from = win::file_path(from_utf8);
    const std::wstring to = win::file_path(to_utf8);
    // The test seam stands for a program that holds the target open.
    if (file_probe(FileProbe::replace, to_utf8))
        return { from_error(ERROR_SHARING_VIOLATION), true };
    // Windows refuses to replace a read-only file; Wine replaces it anyway. Asking first gives
    // the same answer everywhere, and no retry can change it.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    // A folder in the way answers "access denied" like a locked file would; no wait or right
    // changes it, and it is no file the user has to close.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return { { FileStepResult::failed, "a folder has the target's name" }, false };
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return { from_error(ERROR_ACCESS_DENIED), false };
    // WRITE_THROUGH: the call returns once the new name is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Where both names are links to one file, Wine's move succeeds and does nothing (as
        // rename(2) does): the source name must still go, as a move would take it.
        if (GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES && same_file(from, to)
            && !DeleteFileW(from.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            return { last_error(), false };
        return {};
    }
    const DWORD err = GetLastError();
    const bool held = err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED
        || err == ERROR_LOCK_VIOLATION;
    return { from_error(err), held };
}

} // namespace native

FileStep copy_file_keep_times(
    const std::string& from_utf8, const std::string& to_utf8, const std::atomic_bool* stop)
{
    const std::wstring from = win::file_path(from_utf8);
    const std::wstring to = win::file_path(to_utf8);

    // Taken before the copy, which may itself touch the source's access time.
    WIN32_FILE_ATTRIBUTE_DATA source {};
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &source))
        return last_error();

    // A stop request that came before the copy is seen here too. Wine's copy never calls the
    // progress routine below, so under Wine this is the only place where it is looked at.
    file_probe(FileProbe::copy_piece, to_utf8);
    if (stop && stop->load())
        return { FileStepResult::failed, "stopped" };

    // The system's own copy path; it carries the attributes and the last-write time. The
    // creation and access times are set below.
    // The progress routine runs between the pieces of the copy: a stop request cancels it, and
    // the system removes the partial copy.
    struct Progress {
        const std::atomic_bool* stop;
        const std::string& to;
    } progress { stop, to_utf8 };
    const LPPROGRESS_ROUTINE look_at_stop
        = [](LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
              HANDLE, LPVOID data) -> DWORD {
        const auto* p = static_cast<const Progress*>(data);
        file_probe(FileProbe::copy_piece, p->to);
        return p->stop && p->stop->load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
    };
    if (!CopyFileExW(from.c_str(), to.c_str(), look_at_stop, &progress, nullptr, 0)) {
        const DWORD err = GetLastError();
        if (err == ERROR_REQUEST_ABORTED || (stop && stop->load())) {
            DeleteFileW(to.c_str());
            return { FileStepResult::failed, "stopped" };
        }
        return from_error(err);
    }

    // Flushing needs write access, which a read-only copy does not grant: the attribute goes
    // back once the data is on the disk.
    const bool read_only = source.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    if (read_only)
        SetFileAttributesW(to.c_str(), source.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    FileStep step;
    {
        win::Handle out(CreateFileW(to.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out)
            step = last_error();
        else if (!SetFileTime(out.get(), &source.ftCreationTime, &source.ftLastAccessTime,
                     &source.ftLastWriteTime))
            step = last_error();
        else if (!FlushFileBuffers(out.get()))
            step = last_error();
    }
    if (read_only)
        SetFileAttributesW(to.c_str(), source.dwFileAttributes);
    return step;
}

namespace native {

LinkStep hard_link(const std::string& from_utf8, const std::string& to_utf8)
{
    if (file_probe(FileProbe::hard_link, to_utf8))
        return { LinkOutcome::not_linked, from_error(ERROR_NOT_SAME_DEVICE) };
    if (CreateHardLinkW(
            win::file_path(to_utf8).c_str(), win::file_path(from_utf8).c_str(), nullptr))
        return { LinkOutcome::linked, {} };
    const DWORD err = GetLastError();
    const bool taken = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    return { taken ? LinkOutcome::name_taken : LinkOutcome::not_linked, from_error(err) };
}

void remove_file(const std::string& path_utf8)
{
    DeleteFileW(win::file_path(path_utf8).c_str());
}

} // namespace native

OutputFile::~OutputFile()
{
    close();
}

FileStep OutputFile::open(const std::string& path_utf8)
{
    close();
    // Others may read while it is written; nobody may write or delete it under us.
    const HANDLE h = CreateFileW(win::file_path(path_utf8).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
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

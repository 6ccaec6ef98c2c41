// File steps of an installation: the one-step replace, the backup copy and a file written
// piece by piece that reaches the disk before it is renamed into place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace jov::platform {

enum class FileStepResult {
    ok,
    // The system said no to this file: access denied, the file is in use or locked, or it is
    // write-protected. The user can usually do something about it (close a program, rights).
    refused,
    failed, // any other error
};

struct FileStep {
    FileStepResult result = FileStepResult::ok;
    std::string error; // the system's description of the error; empty on success

    bool ok() const { return result == FileStepResult::ok; }
};

// Renames `from` onto `to` in one step, replacing `to` when it exists, so that a reader of `to`
// sees either the old or the new file and never a mix. Both lie in the same folder. The rename
// itself is made durable before returning. A write-protected `to` is refused on every system
// (Windows refuses it by itself; elsewhere a file without any write permission counts as such).
// A replace refused because the file is held open elsewhere (on Windows, a virus scanner looking
// at a freshly closed file) is tried again every REPLACE_RETRY_PAUSE_MS for up to
// REPLACE_RETRY_MS before it counts as refused. `stop`, when given, is looked at before every
// new attempt: once it is set the step fails as "stopped" and `from` stays where it is.
FileStep replace_file(const std::string& from_utf8, const std::string& to_utf8,
    const std::atomic_bool* stop = nullptr);

inline constexpr unsigned REPLACE_RETRY_MS = 2000;
inline constexpr unsigned REPLACE_RETRY_PAUSE_MS = 50;

// Copies the bytes of `from` to `to` (created or truncated) by the system's own copy path
// (copy_file_range, CopyFileW), gives `to` the timestamps and attributes of `from`, and flushes
// it to the disk before returning, so a rename made after it never exposes an empty or partial
// copy. A failure may leave `to` missing or incomplete.
// `stop`, when given, is looked at between pieces of the copy (a few tens of milliseconds of
// work apart): once it is set the copy ends, `to` is removed and the step fails as "stopped".
FileStep copy_file_keep_times(const std::string& from_utf8, const std::string& to_utf8,
    const std::atomic_bool* stop = nullptr);

enum class CopyMethod {
    hard_link, // a second name for the same file: nothing was copied
    copy, // a flushed copy (copy_file_keep_times)
};

struct CopyStep : FileStep {
    CopyMethod method = CopyMethod::copy;
};

// Makes the new name `to` (same volume; an existing `to` fails the call) hold exactly the
// bytes, times and attributes of `from`: a hard link where the file system allows one (link,
// CreateHardLinkW), otherwise a flushed copy. A link keeps the old content for good once `from`
// is replaced by a rename; it must not be used where someone writes `from` in place afterwards.
CopyStep link_or_copy(const std::string& from_utf8, const std::string& to_utf8,
    const std::atomic_bool* stop = nullptr);

// Makes `to` hold exactly the bytes, times and attributes of `from` as link_or_copy does, but
// `to` may exist: it is then replaced only by a whole new file. A new name is linked straight
// under `to`; only a copy, or the replacement of a taken name, is made under the temp name
// `tmp` (same folder as `to`) and renamed onto `to` once whole. A temp second name of a file
// that someone holds open without delete sharing can be neither renamed nor removed on
// Windows, so a backup linked under a temp name first would be left behind when that holder
// refuses the rename. Any failure leaves no `tmp` behind where the system lets it go.
CopyStep place_copy(const std::string& from_utf8, const std::string& to_utf8,
    const std::string& tmp_utf8, const std::atomic_bool* stop = nullptr);

// Test seam: the places where a file step can be held or made to meet a refusal the system
// gives only on some machines. Tests that close the program in the middle of a step set it in
// their own process; nothing else does, and unset it costs one load per piece.
enum class FileProbe {
    hash_piece, // before each piece of a file being hashed
    copy_piece, // before each piece of a copy
    hard_link, // true: the file system makes no link here (EXDEV, ERROR_NOT_SAME_DEVICE)
    replace, // true: another program holds the target (EBUSY, ERROR_SHARING_VIOLATION)
};
// `path_utf8` is the file being read (hash) or made (the others). The answer counts for
// hard_link and replace only.
using FileProbeHook = bool (*)(FileProbe where, const std::string& path_utf8);
void set_file_probe_hook(FileProbeHook hook);
// False when no hook is set.
bool file_probe(FileProbe where, const std::string& path_utf8);

// A file written from its start, piece by piece, without buffering of its own. `sync` pushes
// the written data to the disk (FlushFileBuffers, fsync), so that a rename made after it can
// never expose an empty or partial file after a power cut. Where the system allows it, written
// data starts its way to the disk while later pieces still arrive, so little is left for
// `sync` and the cache does not fill up with a large download.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file or truncates an existing one. A file still open is closed first.
    FileStep open(const std::string& path_utf8);
    // Writes all `size` bytes, or fails.
    FileStep write(const char* data, std::size_t size);
    FileStep sync();
    // Closes the file; a file that is not open is fine.
    void close();
    bool is_open() const;

private:
    std::intptr_t _handle = -1; // a HANDLE on Windows, a descriptor elsewhere; -1 when closed
    std::uint64_t _written = 0; // bytes written since open
    std::uint64_t _pushed = 0; // bytes already handed to the disk's writeback
};

} // namespace jov::platform

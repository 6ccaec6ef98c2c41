/*
 * Runs the file steps (replace, copy, link or copy, place copy, and the output file) against real
 * files in a temp folder. Each test sets up its files with plain Win32 calls or the fixture's
 * helpers, calls the step, then checks both the reported result and what is left on disk. The
 * results split three ways: ok, refused when somebody holds or protects a file, and failed for
 * other errors such as a missing folder. The parameterised suite at the end builds on the same
 * fixture and can put the backup on a second volume.
 */
#include "platform/files/file_ops.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

using namespace jov::platform;

namespace {

// Two calls: the first, without a buffer, only measures, the second fills a string of exactly that
// size. The byte length is passed in, so no terminator is counted in n. An "é" is two bytes going
// in and one wchar_t coming out; an empty string gives 0 and so an empty result.
std::wstring widen(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// A fresh folder under %TEMP% per test, removed with its files afterwards.
class FileOps : public ::testing::Test {
protected:
    // The folder name joins the test's name and the process id, so tests and parallel runs do not
    // share files. If an ASSERT fails here, gtest skips the test body but still calls TearDown.
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("jov_file_ops_") + info->name() + "_"
            + std::to_string(GetCurrentProcessId());
        // A parameterised test's name holds a slash.
        for (char& c : name)
            c = c == '/' ? '_' : c;
        // A UTF-16 unit becomes at most three bytes of UTF-8 (a surrogate pair is four bytes for
        // two units), so three times the length is always enough.
        char narrow[MAX_PATH * 3] = {};
        WideCharToMultiByte(CP_UTF8, 0, tmp, -1, narrow, sizeof narrow, nullptr, nullptr);
        // GetTempPathW returns its path with a trailing backslash, so the name follows directly.
        dir = std::string(narrow) + name;
        // Emptied first when it is there: a run with the same process id may have left it.
        remove_folder();
        // Fails when the folder is still there, so leftovers that could not be removed stop the
        // test here instead of mixing with its files.
        ASSERT_TRUE(CreateDirectoryW(widen(dir).c_str(), nullptr)) << GetLastError();
    }
    void TearDown() override { remove_folder(); }

    // Clears one level only: files and empty subfolders. A subfolder that still has content stays,
    // and then the outer folder stays too, which is why a test that nests deeper cleans up by
    // itself. Failures are ignored, so it may be called when there is no folder at all.
    void remove_folder() const
    {
        WIN32_FIND_DATAW fd {};
        HANDLE h = FindFirstFileW(widen(dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring n = fd.cFileName;
                if (n == L"." || n == L"..")
                    continue;
                const std::wstring p = widen(dir) + L"\\" + n;
                // DeleteFileW refuses a read-only file, and some tests leave one behind.
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                // A test puts an empty folder in a file's way; it goes too, or a later run
                // that gets the same process id (Wine hands out small ones again) meets it.
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(p.c_str());
                else
                    DeleteFileW(p.c_str());
            } while (FindNextFileW(h, &fd));
            // The search handle must go before the folder is removed, as it keeps the folder open.
            FindClose(h);
        }
        RemoveDirectoryW(widen(dir).c_str());
    }

    std::string path(const std::string& name) const { return dir + "\\" + name; }

    // Creates the file or replaces its content. It returns void because the ASSERT macros need
    // that; a failed one leaves only this helper, and the test itself goes on.
    static void put(const std::string& p, const std::string& content)
    {
        HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD w = 0;
        ASSERT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &w, nullptr));
        CloseHandle(h);
    }
    // Returns "<missing>" when the file cannot be opened for whatever reason, including a holder
    // that shares nothing, so a comparison fails with a readable value. Tests that hold a file
    // must close their handle before they call this.
    static std::string get(const std::string& p)
    {
        // Write sharing is needed to read a file that an OutputFile still has open for writing.
        HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
            nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<missing>";
        std::string out;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
            out.append(buf, n);
        CloseHandle(h);
        return out;
    }
    // True for folders as well as files.
    static bool exists(const std::string& p)
    {
        return GetFileAttributesW(widen(p).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // UTF-8, absolute and without a trailing backslash; path() adds the separator.
    std::string dir;
};

} // namespace

TEST_F(FileOps, ReplaceSwapsTheTargetInOneStep)
{
    put(path("app.asar"), "old build");
    put(path("app.asar.tmp"), "new build");
    const FileStep r = replace_file(path("app.asar.tmp"), path("app.asar"));
    EXPECT_EQ(r.result, FileStepResult::ok) << r.error;
    EXPECT_EQ(get(path("app.asar")), "new build");
    EXPECT_FALSE(exists(path("app.asar.tmp")));

    // A missing target is simply created.
    put(path("b.tmp"), "b");
    EXPECT_TRUE(replace_file(path("b.tmp"), path("b")).ok());
    EXPECT_EQ(get(path("b")), "b");
}

// A backup linked to app.asar under a name a run of the same second already made: the rename
// must take the temp name away (under Wine it maps to a rename(2) that does nothing here).
TEST_F(FileOps, ReplaceByASecondLinkOfTheTargetLeavesOneName)
{
    put(path("backup"), "launcher archive");
    ASSERT_TRUE(
        CreateHardLinkW(widen(path("backup.tmp")).c_str(), widen(path("backup")).c_str(), nullptr));
    const FileStep r = replace_file(path("backup.tmp"), path("backup"));
    EXPECT_EQ(r.result, FileStepResult::ok) << r.error;
    // Both names lead to the same data, so this check would pass even if the rename did nothing.
    // The vanished temp name below is the one that tells.
    EXPECT_EQ(get(path("backup")), "launcher archive");
    EXPECT_FALSE(exists(path("backup.tmp")));
}

TEST_F(FileOps, ReplaceOfAFileHeldOpenWithoutSharingIsRefused)
{
    put(path("app.asar"), "old build");
    put(path("app.asar.tmp"), "new build");
    // Share mode 0 shuts out every other open for reading, writing or deleting, and the handle
    // stays open for the whole call, so no number of retries can succeed.
    HANDLE held = CreateFileW(widen(path("app.asar")).c_str(), GENERIC_READ, 0, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const FileStep r = replace_file(path("app.asar.tmp"), path("app.asar"));
    // Closed before the checks, since get() could not open the file while it is held and would
    // report "<missing>".
    CloseHandle(held);
    EXPECT_EQ(r.result, FileStepResult::refused) << r.error;
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(get(path("app.asar")), "old build");
    EXPECT_EQ(get(path("app.asar.tmp")), "new build");
}

// A read-only target counts as refused, like a held one, and keeps its old content. The attribute
// is left set; remove_folder clears it.
TEST_F(FileOps, ReplaceOfAReadOnlyTargetIsRefused)
{
    put(path("jov-updater.exe"), "old updater");
    put(path("jov-updater.exe.tmp"), "new updater");
    ASSERT_TRUE(
        SetFileAttributesW(widen(path("jov-updater.exe")).c_str(), FILE_ATTRIBUTE_READONLY));
    const FileStep r = replace_file(path("jov-updater.exe.tmp"), path("jov-updater.exe"));
    EXPECT_EQ(r.result, FileStepResult::refused) << r.error;
    EXPECT_EQ(get(path("jov-updater.exe")), "old updater");
}

// Three errors that must come back as failed and not as refused: a target folder that does not
// exist, a source that does not exist, and a folder in the target's place. Where there is a source
// file, it must still be there afterwards.
TEST_F(FileOps, ReplaceIntoAMissingFolderIsAnotherError)
{
    put(path("app.asar.tmp"), "new build");
    const FileStep r = replace_file(path("app.asar.tmp"), path("no such folder\\app.asar"));
    EXPECT_EQ(r.result, FileStepResult::failed) << r.error;
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(get(path("app.asar.tmp")), "new build");

    const FileStep gone = replace_file(path("never written"), path("app.asar"));
    EXPECT_EQ(gone.result, FileStepResult::failed) << gone.error;

    // A folder with the target's name: no refusal to retry, the file stays where it was.
    ASSERT_TRUE(CreateDirectoryW(widen(path("jov-updater.exe")).c_str(), nullptr));
    put(path("jov-updater.exe.tmp"), "new updater");
    const FileStep folder = replace_file(path("jov-updater.exe.tmp"), path("jov-updater.exe"));
    EXPECT_EQ(folder.result, FileStepResult::failed) << folder.error;
    EXPECT_EQ(get(path("jov-updater.exe.tmp")), "new updater");
}

TEST_F(FileOps, CopyKeepsTimestampsAndAttributes)
{
    // 3145745 bytes, an odd number, so a copy made in even-sized blocks has to handle a short last
    // one.
    put(path("app.asar"), std::string(3 * 1024 * 1024 + 17, 'x'));
    {
        HANDLE h = CreateFileW(widen(path("app.asar")).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The third field is the day of the week, which the conversion ignores: this is 5 April
        // 2003, 06:07:08. Only the year changes for the other two stamps, so a mixed-up pair
        // shows.
        SYSTEMTIME st { 2003, 4, 0, 5, 6, 7, 8, 0 };
        FILETIME created {}, written {}, accessed {};
        SystemTimeToFileTime(&st, &created);
        st.wYear = 2011;
        SystemTimeToFileTime(&st, &written);
        st.wYear = 2019;
        SystemTimeToFileTime(&st, &accessed);
        // SetFileTime takes creation, access, write in that order, not the order in which they
        // were filled above.
        ASSERT_TRUE(SetFileTime(h, &created, &accessed, &written));
        CloseHandle(h);
    }
    ASSERT_TRUE(SetFileAttributesW(
        widen(path("app.asar")).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    WIN32_FILE_ATTRIBUTE_DATA src {};
    // Read before the copy, because reading the source may move its last access time.
    ASSERT_TRUE(GetFileAttributesExW(widen(path("app.asar")).c_str(), GetFileExInfoStandard, &src));

    const FileStep r = copy_file_keep_times(path("app.asar"), path("rsi.launcher.backup.1"));
    ASSERT_EQ(r.result, FileStepResult::ok) << r.error;

    WIN32_FILE_ATTRIBUTE_DATA dst {};
    // Fetched before get() reads the copy below, for the same reason.
    ASSERT_TRUE(GetFileAttributesExW(
        widen(path("rsi.launcher.backup.1")).c_str(), GetFileExInfoStandard, &dst));
    EXPECT_EQ(get(path("rsi.launcher.backup.1")), get(path("app.asar")));
    EXPECT_EQ(CompareFileTime(&dst.ftLastWriteTime, &src.ftLastWriteTime), 0);
    EXPECT_EQ(CompareFileTime(&dst.ftCreationTime, &src.ftCreationTime), 0);
    EXPECT_EQ(CompareFileTime(&dst.ftLastAccessTime, &src.ftLastAccessTime), 0);
    // Only these two bits are compared; others, such as the archive bit, may differ.
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    EXPECT_EQ(dst.dwFileAttributes & kept, kept);
}

// Any result but ok will do here, but no empty target may be left behind.
TEST_F(FileOps, CopyOfAMissingFileFails)
{
    const FileStep r = copy_file_keep_times(path("absent"), path("copy"));
    EXPECT_NE(r.result, FileStepResult::ok);
    EXPECT_FALSE(exists(path("copy")));
}

TEST_F(FileOps, OutputFileWritesTruncatesAndSyncs)
{
    put(path("out"), std::string(100000, 'z'));
    OutputFile f;
    ASSERT_TRUE(f.open(path("out")).ok());
    EXPECT_TRUE(f.is_open());
    const std::string piece(262144, 'a');
    ASSERT_TRUE(f.write(piece.data(), piece.size()).ok());
    ASSERT_TRUE(f.write("end", 3).ok());
    // Others may read the file while it is being written.
    EXPECT_EQ(get(path("out")).size(), piece.size() + 3);
    const FileStep s = f.sync();
    EXPECT_TRUE(s.ok()) << s.error;
    f.close();
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(get(path("out")), piece + "end");

    OutputFile bad;
    const FileStep r = bad.open(path("no such folder\\out"));
    EXPECT_EQ(r.result, FileStepResult::failed) << r.error;
    EXPECT_FALSE(bad.is_open());
    // Writing after a failed open must report an error through its result.
    EXPECT_FALSE(bad.write("x", 1).ok());
}

// A virus scanner holds a freshly closed file for a moment: the replace waits it out.
TEST_F(FileOps, ReplaceWaitsOutAShortLock)
{
    put(path("app.asar"), "old build");
    put(path("app.asar.tmp"), "new build");
    // Shares reading but not deletion, which is enough to block a rename over the file until the
    // handle is closed.
    HANDLE held = CreateFileW(widen(path("app.asar")).c_str(), GENERIC_READ, FILE_SHARE_READ,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Let go after half a second, well inside the retry bound.
    HANDLE releaser = CreateThread(
        nullptr, 0,
        [](LPVOID h) -> DWORD {
            // The lambda captures nothing so that it converts to a plain thread function; the
            // handle comes in as its parameter. From here on this thread owns the handle, and the
            // test must not close it as well.
            Sleep(500);
            CloseHandle(static_cast<HANDLE>(h));
            return 0;
        },
        held, 0, nullptr);
    ASSERT_NE(releaser, nullptr);
    // The first attempts meet the lock, so ok means that the step tried again until the handle was
    // gone.
    const FileStep r = replace_file(path("app.asar.tmp"), path("app.asar"));
    WaitForSingleObject(releaser, 10000);
    CloseHandle(releaser);
    EXPECT_EQ(r.result, FileStepResult::ok) << r.error;
    EXPECT_EQ(get(path("app.asar")), "new build");
}

TEST_F(FileOps, LinkOrCopyKeepsTheOldBytesAfterAReplace)
{
    put(path("app.asar"), "launcher archive");
    put(path("app.asar.tmp"), "new build");
    // The backup may be a second name of the same file or a copy. The replace then moves the name
    // app.asar to another file, so the old bytes stay under "backup" in both cases.
    const CopyStep made = link_or_copy(path("app.asar"), path("backup"));
    ASSERT_EQ(made.result, FileStepResult::ok) << made.error;
    ASSERT_TRUE(replace_file(path("app.asar.tmp"), path("app.asar")).ok());
    // Someone writes the new archive in place afterwards: the backup is another file.
    HANDLE h = CreateFileW(widen(path("app.asar")).c_str(), GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD w = 0;
    // Turns "new build" into "XXXXbuild". Had this write come before the replace, a hard-linked
    // backup would have changed too, to "XXXXcher archive".
    WriteFile(h, "XXXX", 4, &w, nullptr);
    CloseHandle(h);
    EXPECT_EQ(get(path("backup")), "launcher archive");
    // The method depends on the file system under the temp folder, so it is printed and not
    // checked.
    std::printf(
        "link_or_copy used: %s\n", made.method == CopyMethod::hard_link ? "hard link" : "copy");
}

// Every file step in a folder deeper than MAX_PATH.
TEST_F(FileOps, FileStepsWorkPastMaxPath)
{
    std::string deep = dir;
    const std::string part(60, 'd');
    while (deep.size() < 300) {
        deep += "\\" + part;
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + widen(deep)).c_str(), nullptr)
            || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::string asar = deep + "\\app.asar";
    const std::string tmp = deep + "\\app.asar.tmp";
    OutputFile f;
    ASSERT_TRUE(f.open(asar).ok());
    ASSERT_TRUE(f.write("old build", 9).ok());
    ASSERT_TRUE(f.sync().ok());
    f.close();
    // The same OutputFile is opened a second time, which needs the close() before it.
    ASSERT_TRUE(f.open(tmp).ok());
    ASSERT_TRUE(f.write("new build", 9).ok());
    f.close();
    // Both backups are made before the replace, so they must show "old build" afterwards.
    const CopyStep linked = link_or_copy(asar, deep + "\\backup.link");
    EXPECT_TRUE(linked.ok()) << linked.error;
    const FileStep copied = copy_file_keep_times(asar, deep + "\\backup.copy");
    EXPECT_TRUE(copied.ok()) << copied.error;
    const FileStep replaced = replace_file(tmp, asar);
    EXPECT_TRUE(replaced.ok()) << replaced.error;
    // get() hands its path straight to CreateFileW, so the prefix is added here.
    const auto long_get = [](const std::string& p) { return get("\\\\?\\" + p); };
    EXPECT_EQ(long_get(asar), "new build");
    EXPECT_EQ(long_get(deep + "\\backup.link"), "old build");
    EXPECT_EQ(long_get(deep + "\\backup.copy"), "old build");
    // Clean up from the deepest folder up; the fixture only removes the top one.
    for (const char* name : { "app.asar", "backup.link", "backup.copy" })
        DeleteFileW((L"\\\\?\\" + widen(deep + "\\" + name)).c_str());
    // Removes the deepest folder, then cuts the path back to its parent, until only the fixture's
    // own folder is left for TearDown.
    while (deep.size() > dir.size()) {
        RemoveDirectoryW((L"\\\\?\\" + widen(deep)).c_str());
        deep.resize(deep.find_last_of('\\'));
    }
}

namespace {

struct HeldSource {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    DWORD share; // how the holder of app.asar shares it
    bool other_volume; // the backup lies where no link to app.asar can be made
    FileStepResult result;
    // Compared only when result is ok.
    CopyMethod method;
};

// The launcher (or a scanner) holds app.asar without delete sharing for longer than any retry
// window: the whole call.
class PlaceCopyOfAHeldFile : public FileOps, public ::testing::WithParamInterface<HeldSource> {
protected:
    // The second folder is removed first, then the base class clears its own. When the test was
    // skipped because the folder could not be made, these calls simply fail.
    void TearDown() override
    {
        if (!other.empty()) {
            for (const char* name : { "backup", "backup.tmp" })
                DeleteFileW(widen(other + "\\" + name).c_str());
            RemoveDirectoryW(widen(other).c_str());
        }
        FileOps::TearDown();
    }
    // Empty when the backup goes into the fixture's folder.
    std::string other;
};

} // namespace

TEST_P(PlaceCopyOfAHeldFile, IsMadeOrRefusedAndLeavesNoTempName)
{
    const HeldSource row = GetParam();
    std::string folder = dir;
    if (row.other_volume) {
        // Wine shows the Unix root as Z:, and /dev/shm is a file system of its own there.
        other = "Z:\\dev\\shm\\jov_place_copy_" + std::to_string(GetCurrentProcessId());
        // A folder that already exists is accepted, as an earlier run with the same process id may
        // have left it.
        if (!CreateDirectoryW(widen(other).c_str(), nullptr)
            && GetLastError() != ERROR_ALREADY_EXISTS)
            GTEST_SKIP() << "no second volume at " << other;
        folder = other;
    }
    // The source always lies in the fixture's folder; only the backup and its temp name move to
    // the other volume.
    put(path("app.asar"), "launcher archive");
    HANDLE held = CreateFileW(widen(path("app.asar")).c_str(), GENERIC_READ, row.share, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const CopyStep made
        = place_copy(path("app.asar"), folder + "\\backup", folder + "\\backup.tmp");
    // Must come before the checks: a hard-linked backup is the same file as app.asar, so share
    // mode 0 would keep get() from opening it too.
    CloseHandle(held);

    EXPECT_EQ(made.result, row.result) << made.error;
    // Holds for success and refusal alike.
    EXPECT_FALSE(exists(folder + "\\backup.tmp"));
    if (row.result == FileStepResult::ok) {
        EXPECT_EQ(made.method, row.method);
        EXPECT_EQ(get(folder + "\\backup"), "launcher archive");
    } else {
        EXPECT_FALSE(made.error.empty());
        EXPECT_FALSE(exists(folder + "\\backup"));
    }
}

// A link needs no access to the data, so it succeeds even when nothing is shared. A copy has to
// read the bytes, so across volumes share mode 0 refuses it and FILE_SHARE_READ lets it through.
INSTANTIATE_TEST_SUITE_P(Holds, PlaceCopyOfAHeldFile,
    ::testing::Values(
        HeldSource { "NoSharingLinked", 0, false, FileStepResult::ok, CopyMethod::hard_link },
        HeldSource { "ReadSharingLinked", FILE_SHARE_READ, false, FileStepResult::ok,
            CopyMethod::hard_link },
        HeldSource { "NoSharingCopyRefused", 0, true, FileStepResult::refused, CopyMethod::copy },
        HeldSource {
            "ReadSharingCopied", FILE_SHARE_READ, true, FileStepResult::ok, CopyMethod::copy }),
    [](const ::testing::TestParamInfo<HeldSource>& row) { return row.param.name; });

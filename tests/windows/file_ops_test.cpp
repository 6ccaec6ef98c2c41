#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace jov::platform;

namespace {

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
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("jov_file_ops_") + info->name() + "_"
            + std::to_string(GetCurrentProcessId());
        char narrow[MAX_PATH * 3] = {};
        WideCharToMultiByte(CP_UTF8, 0, tmp, -1, narrow, sizeof narrow, nullptr, nullptr);
        dir = std::string(narrow) + name;
        ASSERT_TRUE(CreateDirectoryW(widen(dir).c_str(), nullptr)
            || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override
    {
        WIN32_FIND_DATAW fd {};
        HANDLE h = FindFirstFileW(widen(dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring n = fd.cFileName;
                if (n == L"." || n == L"..")
                    continue;
                const std::wstring p = widen(dir) + L"\\" + n;
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(p.c_str());
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryW(widen(dir).c_str());
    }

    std::string path(const std::string& name) const { return dir + "\\" + name; }

    static void put(const std::string& p, const std::string& content)
    {
        HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD w = 0;
        ASSERT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &w, nullptr));
        CloseHandle(h);
    }
    static std::string get(const std::string& p)
    {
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
    static bool exists(const std::string& p)
    {
        return GetFileAttributesW(widen(p).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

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

TEST_F(FileOps, ReplaceOfAFileHeldOpenWithoutSharingIsRefused)
{
    put(path("app.asar"), "old build");
    put(path("app.asar.tmp"), "new build");
    HANDLE held = CreateFileW(widen(path("app.asar")).c_str(), GENERIC_READ, 0, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const FileStep r = replace_file(path("app.asar.tmp"), path("app.asar"));
    CloseHandle(held);
    EXPECT_EQ(r.result, FileStepResult::refused) << r.error;
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(get(path("app.asar")), "old build");
    EXPECT_EQ(get(path("app.asar.tmp")), "new build");
}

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

TEST_F(FileOps, ReplaceIntoAMissingFolderIsAnotherError)
{
    put(path("app.asar.tmp"), "new build");
    const FileStep r = replace_file(path("app.asar.tmp"), path("no such folder\\app.asar"));
    EXPECT_EQ(r.result, FileStepResult::failed) << r.error;
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(get(path("app.asar.tmp")), "new build");

    const FileStep gone = replace_file(path("never written"), path("app.asar"));
    EXPECT_EQ(gone.result, FileStepResult::failed) << gone.error;
}

TEST_F(FileOps, CopyKeepsTimestampsAndAttributes)
{
    put(path("app.asar"), std::string(3 * 1024 * 1024 + 17, 'x'));
    {
        HANDLE h = CreateFileW(widen(path("app.asar")).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        SYSTEMTIME st { 2003, 4, 0, 5, 6, 7, 8, 0 };
        FILETIME created {}, written {}, accessed {};
        SystemTimeToFileTime(&st, &created);
        st.wYear = 2011;
        SystemTimeToFileTime(&st, &written);
        st.wYear = 2019;
        SystemTimeToFileTime(&st, &accessed);
        ASSERT_TRUE(SetFileTime(h, &created, &accessed, &written));
        CloseHandle(h);
    }
    ASSERT_TRUE(SetFileAttributesW(
        widen(path("app.asar")).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    WIN32_FILE_ATTRIBUTE_DATA src {};
    ASSERT_TRUE(GetFileAttributesExW(widen(path("app.asar")).c_str(), GetFileExInfoStandard, &src));

    const FileStep r = copy_file_keep_times(path("app.asar"), path("rsi.launcher.backup.1"));
    ASSERT_EQ(r.result, FileStepResult::ok) << r.error;

    WIN32_FILE_ATTRIBUTE_DATA dst {};
    ASSERT_TRUE(GetFileAttributesExW(
        widen(path("rsi.launcher.backup.1")).c_str(), GetFileExInfoStandard, &dst));
    EXPECT_EQ(get(path("rsi.launcher.backup.1")), get(path("app.asar")));
    EXPECT_EQ(CompareFileTime(&dst.ftLastWriteTime, &src.ftLastWriteTime), 0);
    EXPECT_EQ(CompareFileTime(&dst.ftCreationTime, &src.ftCreationTime), 0);
    EXPECT_EQ(CompareFileTime(&dst.ftLastAccessTime, &src.ftLastAccessTime), 0);
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    EXPECT_EQ(dst.dwFileAttributes & kept, kept);
}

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
    EXPECT_FALSE(bad.write("x", 1).ok());
}

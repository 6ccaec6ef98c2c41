/*
 * Tests the lock between two real processes. Holder starts a helper program that takes the lock,
 * reports the outcome as one line and keeps the lock until its input closes. A test reads that
 * line before it goes on, so the helper has made its attempt by then.
 */
#include "platform/files/file_lock.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

using namespace jov::platform;
using namespace jov::wintest;

namespace {

// hold_file_lock.exe on `path`, with pipes on both ends: its answer line is read, and it keeps
// the lock until its input is closed or it is killed.
class Holder {
public:
    explicit Holder(const std::filesystem::path& path)
    {
        // Makes all four pipe ends inheritable, since the helper needs one end of each pipe.
        SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
        HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
        if (!CreatePipe(&out_read, &out_write, &inherit, 0)
            || !CreatePipe(&in_read, &in_write, &inherit, 0))
            return;
        // This side's ends are taken out again. A copy of in_write inside the helper would keep
        // its input open after release().
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in_read;
        startup.hStdOutput = out_write;
        startup.hStdError = out_write;
        std::wstring line
            = L"\"" + sibling(L"hold_file_lock.exe") + L"\" \"" + path.wstring() + L"\"";
        // The command line is passed through data() because CreateProcessW may write to that
        // buffer.
        PROCESS_INFORMATION info {};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                &startup, &info)) {
            CloseHandle(info.hThread);
            _process = info.hProcess;
        }
        // The helper has its own copies now. With out_write still open here, answer() would not
        // see the end of the output when the helper dies.
        CloseHandle(out_write);
        CloseHandle(in_read);
        _out = out_read;
        _in = in_write;
    }
    ~Holder()
    {
        // Closing the input comes first, as it is what lets the helper end; waiting before that
        // would use up the 10 seconds.
        release();
        if (_process) {
            WaitForSingleObject(_process, 10000);
            CloseHandle(_process);
        }
        if (_out)
            CloseHandle(_out);
    }

    // The first line the holder printed.
    std::string answer()
    {
        std::string text;
        char c = 0;
        DWORD got = 0;
        // Reads single bytes up to the line end or a closed pipe, so "held\r\n" gives "held" and
        // no output gives an empty string.
        while (_out && ReadFile(_out, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            if (c != '\r')
                text += c;
        return text;
    }
    void release()
    {
        if (_in)
            CloseHandle(_in);
        // Cleared so that the destructor's own call does nothing after an explicit release().
        _in = nullptr;
    }
    bool kill()
    {
        return _process && TerminateProcess(_process, 9)
            && WaitForSingleObject(_process, 10000) == WAIT_OBJECT_0;
    }
    bool ended() { return _process && WaitForSingleObject(_process, 10000) == WAIT_OBJECT_0; }

private:
    HANDLE _process = nullptr;
    HANDLE _out = nullptr;
    HANDLE _in = nullptr;
};

} // namespace

TEST(FileLock, OtherProcessHoldingRefusesThisOne)
{
    TempDir dir;
    const auto path = dir / L"jov-installer.lock";
    Holder holder(path);
    ASSERT_EQ(holder.answer(), "acquired");
    FileLock mine;
    EXPECT_EQ(mine.acquire(narrow(path.wstring()), "x"), FileLockResult::held);
    EXPECT_FALSE(mine.held());
    // Its content stays readable while it is held.
    EXPECT_EQ(read_file(path).rfind("pid ", 0), 0u) << read_file(path);
    holder.release();
    ASSERT_TRUE(holder.ended());
    // A holder that ends normally takes its file along.
    EXPECT_FALSE(exists_no_follow(path));
    EXPECT_EQ(mine.acquire(narrow(path.wstring()), "x"), FileLockResult::acquired);
}

TEST(FileLock, KilledHolderDoesNotBlock)
{
    TempDir dir;
    const auto path = dir / L"jov-installer.lock";
    Holder holder(path);
    ASSERT_EQ(holder.answer(), "acquired");
    ASSERT_TRUE(holder.kill());
    // The file outlives a killed holder, so its presence alone must not count as a held lock.
    EXPECT_TRUE(exists_no_follow(path));
    FileLock mine;
    EXPECT_EQ(mine.acquire(narrow(path.wstring()), "mine\n"), FileLockResult::acquired);
    EXPECT_EQ(read_file(path), "mine\n");
}

TEST(FileLock, HeldHereRefusesOtherProcessAndIsNotInherited)
{
    TempDir dir;
    const auto path = dir / L"Grüße lock";
    FileLock mine;
    ASSERT_EQ(mine.acquire(narrow(path.wstring()), "mine\n"), FileLockResult::acquired);
    {
        // The inner block ends the second process before the lock is released.
        Holder other(path);
        EXPECT_EQ(other.answer(), "held");
    }
    mine.release();
    Holder after(path);
    EXPECT_EQ(after.answer(), "acquired");
}

// The run lock lives in the launcher's folder, which may lie deeper than MAX_PATH.
TEST(FileLock, TakenAndHeldPastMaxPath)
{
    TempDir dir;
    const std::filesystem::path folder = deep_folder(dir.path(), 280);
    ASSERT_FALSE(folder.empty());
    const auto path = folder / L"jov-installer.lock";
    FileLock mine;
    ASSERT_EQ(mine.acquire(narrow(path.wstring()), "mine\n"), FileLockResult::acquired)
        << mine.error();
    EXPECT_TRUE(mine.held());
    {
        Holder other(path);
        EXPECT_EQ(other.answer(), "held");
    }
    EXPECT_EQ(read_file(L"\\\\?\\" + path.wstring()), "mine\n");
    mine.release();
    EXPECT_FALSE(exists_no_follow(L"\\\\?\\" + path.wstring()));
}

TEST(FileLock, MissingFolderFails)
{
    TempDir dir;
    FileLock mine;
    // A missing folder must be told apart from a lock held elsewhere, hence failed and not held.
    EXPECT_EQ(
        mine.acquire(narrow((dir / L"missing\\x.lock").wstring()), "x"), FileLockResult::failed);
    EXPECT_FALSE(mine.error().empty());
}

// The file steps of an installation on this system (the Win32 side runs under Wine in
// tests/windows/file_ops_test.cpp).
#include "platform/files/file_ops.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
// The Win32 file steps have their own tests (tests/windows/file_ops_test.cpp); these are about
// the implementation for other systems, which a Windows build does not contain.
class TestFileOps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Skipping here skips the whole class. The class keeps the same name as the one in the other
    // branch because the main macro at the end names it in both builds.
    void initTestCase() { QSKIP("tests the file steps of other systems, not built for Windows"); }
};
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace jov::platform;

namespace {

// The file steps take paths as byte strings, so the name goes through Qt's file name encoding, the
// same one the direct system calls in these tests use.
std::string native(const QString& p)
{
    return QFile::encodeName(p).toStdString();
}

// A failing check in here returns from this helper only: the test is marked as failed, yet its
// caller runs on with whatever is on disk.
void put(const QString& p, const QByteArray& content)
{
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
}

// The marker text keeps a file that cannot be opened apart from an empty one, which would read as
// an empty array too.
QByteArray get(const QString& p)
{
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Sets or clears the immutable flag, which makes the kernel refuse a rename onto the file
// with EPERM. Needs CAP_LINUX_IMMUTABLE and a file system that knows the flag.
bool set_immutable(const QString& p, bool on)
{
    // Read-only is enough for both ioctls, and it is needed to clear the flag again: the kernel
    // refuses to open an immutable file for writing.
    const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The set call writes the whole flag word, so the flags read before are carried over and
        // just this one bit changes.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// The probe's view of the target: held for the first `held_attempts` attempts.
int held_attempts = 0;
// Replace attempts seen since the test last reset it. The hook is a free function, so the test
// sets its limit and reads its count through these two globals.
int attempts = 0;

// Returns true to report the target as held. The count goes up before the comparison: with
// held_attempts at 2, calls 1 and 2 return true and call 3 returns false.
bool hold_target(FileProbe where, const std::string&)
{
    // Other probe points are neither held nor counted, so the count stays equal to the number of
    // replace attempts.
    if (where != FileProbe::replace)
        return false;
    return ++attempts <= held_attempts;
}

} // namespace

// Each test works in a temporary folder of its own, so no files pass between tests. What they do
// share is the probe hook and its two counters, which a test using them must set and put back.
class TestFileOps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replace_swaps_the_target();
    void replace_by_a_second_link_of_the_target_leaves_one_name();
    void replace_is_refused_or_fails_data();
    void replace_is_refused_or_fails();
    void replace_onto_an_immutable_file_is_refused();
    void replace_retries_a_held_target_data();
    void replace_retries_a_held_target();
    void copy_keeps_bytes_times_and_mode();
    void copy_of_a_missing_file_fails();
    void copy_ends_at_a_stop_request();
    void link_or_copy_makes_a_second_name();
    void output_file_writes_truncates_and_syncs();
};

void TestFileOps::replace_swaps_the_target()
{
    QTemporaryDir dir;
    put(dir.filePath(QStringLiteral("app.asar")), "old build");
    put(dir.filePath(QStringLiteral("app.asar.tmp")), "new build");
    const FileStep r = replace_file(native(dir.filePath(QStringLiteral("app.asar.tmp"))),
        native(dir.filePath(QStringLiteral("app.asar"))));
    QVERIFY2(r.ok(), r.error.c_str());
    QCOMPARE(get(dir.filePath(QStringLiteral("app.asar"))), QByteArray("new build"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("app.asar.tmp"))));
}

void TestFileOps::replace_by_a_second_link_of_the_target_leaves_one_name()
{
    // A backup linked to app.asar under a name that a run of the same second already made:
    // the rename must still take the temp name away, or it stays behind for good.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("backup"));
    const QString tmp = dir.filePath(QStringLiteral("backup.tmp"));
    put(target, "launcher archive");
    // POSIX rename reports success and removes neither name when both are links to one file, so a
    // plain rename would pass the result check and fail the last one.
    QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(tmp).constData()) == 0);
    const FileStep r = replace_file(native(tmp), native(target));
    QVERIFY2(r.ok(), r.error.c_str());
    QCOMPARE(get(target), QByteArray("launcher archive"));
    QVERIFY(!QFile::exists(tmp));
}

// The case name selects the preparation in the test below; the expected result travels as an int
// and is compared with r.result cast the same way.
void TestFileOps::replace_is_refused_or_fails_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<int>("expected");
    QTest::newRow("read-only target")
        << QStringLiteral("read-only") << int(FileStepResult::refused);
    QTest::newRow("missing folder")
        << QStringLiteral("missing-folder") << int(FileStepResult::failed);
    QTest::newRow("missing source")
        << QStringLiteral("missing-source") << int(FileStepResult::failed);
    QTest::newRow("directory in the way")
        << QStringLiteral("directory") << int(FileStepResult::failed);
}

void TestFileOps::replace_is_refused_or_fails()
{
    QFETCH(QString, case_name);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("t.tmp"));
    QString to = dir.filePath(QStringLiteral("target"));
    put(from, "new");
    if (case_name == QLatin1String("read-only")) {
        put(to, "old");
        // Rename asks for write permission on the folder, not on the target file, so the refusal
        // expected here has to come from replace_file itself.
        QVERIFY(QFile::setPermissions(to, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else if (case_name == QLatin1String("missing-folder")) {
        to = dir.filePath(QStringLiteral("nowhere/target"));
    } else if (case_name == QLatin1String("missing-source")) {
        QVERIFY(QFile::remove(from));
    } else {
        // The inner folder makes the target a directory that is not empty, and a file cannot be
        // renamed onto a directory.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target/inside")));
    }
    const FileStep r = replace_file(native(from), native(to));
    QCOMPARE(int(r.result), expected);
    // Refused and failed alike must carry a message.
    QVERIFY(!r.error.empty());
    if (case_name == QLatin1String("read-only"))
        QCOMPARE(get(to), QByteArray("old"));
    // An unsuccessful replace leaves the new content under its temp name. The missing-source case
    // is left out because there the test removed that file itself.
    if (case_name != QLatin1String("missing-source"))
        QCOMPARE(get(from), QByteArray("new"));
}

void TestFileOps::replace_onto_an_immutable_file_is_refused()
{
    QTemporaryDir dir;
    const QString to = dir.filePath(QStringLiteral("app.asar"));
    const QString from = dir.filePath(QStringLiteral("app.asar.tmp"));
    put(to, "old");
    put(from, "new");
    // Set only after both files are written, since an immutable file takes no more writes.
    if (!set_immutable(to, true))
        QSKIP("the immutable flag needs CAP_LINUX_IMMUTABLE on a file system that has it");
    const FileStep r = replace_file(native(from), native(to));
    // Cleared before the first check: a failing check returns at once, and a file still immutable
    // could not be deleted with the temporary folder.
    set_immutable(to, false);
    QCOMPARE(int(r.result), int(FileStepResult::refused)); // EPERM from the kernel itself
    QCOMPARE(get(to), QByteArray("old"));
}

void TestFileOps::replace_retries_a_held_target_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("tries"); // -1: more than one, as many as the retry time allows
    // Tries 1 and 2 find the target held and the third goes through, hence 3.
    QTest::newRow("let go after two tries") << 2 << false << int(FileStepResult::ok) << 3;
    QTest::newRow("a stop request ends the wait")
        << 1000000 << true << int(FileStepResult::failed) << 1;
    // The hold outlasts 1000000 tries, so replace_file has to give up by itself, and then reports
    // refused, where the stop request above gives failed.
    QTest::newRow("held for good") << 1000000 << false << int(FileStepResult::refused) << -1;
}

void TestFileOps::replace_retries_a_held_target()
{
    QFETCH(int, held);
    QFETCH(bool, stop);
    QFETCH(int, result);
    QFETCH(int, tries);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("app.asar"));
    const QString tmp = dir.filePath(QStringLiteral("app.asar.tmp"));
    put(target, "old build");
    put(tmp, "new build");
    held_attempts = held;
    // The rows share this counter: without the reset, the second row would start at 3 and end at 4
    // instead of 1.
    attempts = 0;
    set_file_probe_hook(&hold_target);
    // Set before the call and constant during it. The stop row still expects one try, so the flag
    // ends the waiting, not the first attempt.
    const std::atomic_bool stop_flag { stop };
    const FileStep r = replace_file(native(tmp), native(target), &stop_flag);
    // Taken out before any check can return early, or the hook would go on holding targets in
    // later tests.
    set_file_probe_hook(nullptr);
    QCOMPARE(int(r.result), result);
    if (tries >= 0)
        QCOMPARE(attempts, tries);
    else
        QVERIFY(attempts > 1);
    // Either the swap is complete and the temp name gone, or both files are as they were; nothing
    // in between is accepted.
    const bool replaced = r.ok();
    QCOMPARE(get(target), replaced ? QByteArray("new build") : QByteArray("old build"));
    QCOMPARE(QFile::exists(tmp), !replaced);
}

void TestFileOps::copy_keeps_bytes_times_and_mode()
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("app.asar"));
    const QString to = dir.filePath(QStringLiteral("rsi.launcher.backup.1"));
    // Past two pieces of the copy, each byte telling where it belongs.
    QByteArray content(20 * 1024 * 1024 + 17, Qt::Uninitialized);
    // 251 does not divide piece sizes that are powers of two, so a misplaced piece shows: offset 0
    // holds 0, while offset 1048576 holds 149.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i % 251);
    put(from, content);
    // Access time first, then modification time. They differ, so a copy that swapped them would be
    // caught.
    const struct timespec times[2] = { { 1300000000, 123456789 }, { 1000000000, 987654321 } };
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(from).constData(), times, 0) == 0);
    // Under the common umask 022 a new file gets 0644, so 0640 on the copy shows that the mode was
    // carried over.
    QVERIFY(::chmod(QFile::encodeName(from).constData(), 0640) == 0);

    const FileStep r = copy_file_keep_times(native(from), native(to));
    QVERIFY2(r.ok(), r.error.c_str());
    // Looked at before the copy is read, which moves its access time.
    struct stat st { };
    QVERIFY(::stat(QFile::encodeName(to).constData(), &st) == 0);
    QCOMPARE(get(to), content);
    QCOMPARE(st.st_mtim.tv_sec, times[1].tv_sec);
    QCOMPARE(st.st_mtim.tv_nsec, times[1].tv_nsec);
    QCOMPARE(st.st_atim.tv_sec, times[0].tv_sec);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

void TestFileOps::copy_of_a_missing_file_fails()
{
    QTemporaryDir dir;
    const FileStep r = copy_file_keep_times(native(dir.filePath(QStringLiteral("absent"))),
        native(dir.filePath(QStringLiteral("copy"))));
    QVERIFY(!r.ok());
    // A failed copy must not leave an empty target behind, as creating the target before opening
    // the source would.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("copy"))));
}

void TestFileOps::copy_ends_at_a_stop_request()
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("app.asar"));
    const QString to = dir.filePath(QStringLiteral("backup"));
    put(from, QByteArray(3 << 20, 'a'));
    std::atomic_bool stop { true };
    const FileStep r = copy_file_keep_times(native(from), native(to), &stop);
    QCOMPARE(int(r.result), int(FileStepResult::failed));
    // The result is failed, as for a real error, so this exact text is what tells a stop apart.
    QCOMPARE(QByteArray::fromStdString(r.error), QByteArray("stopped"));
    QVERIFY(!QFile::exists(to)); // no partial copy left
    QCOMPARE(get(from).size(), 3 << 20);
    // The same two paths again: an ended copy must leave nothing that blocks the next one.
    stop = false;
    QVERIFY(copy_file_keep_times(native(from), native(to), &stop).ok());
    QCOMPARE(get(to), get(from));
}

void TestFileOps::link_or_copy_makes_a_second_name()
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("app.asar"));
    const QString to = dir.filePath(QStringLiteral("backup"));
    put(from, "launcher archive");
    const CopyStep r = link_or_copy(native(from), native(to));
    QVERIFY2(r.ok(), r.error.c_str());
    QCOMPARE(int(r.method), int(CopyMethod::hard_link)); // one file system, links allowed
    struct stat a {
    }, b {};
    QVERIFY(::stat(QFile::encodeName(from).constData(), &a) == 0);
    QVERIFY(::stat(QFile::encodeName(to).constData(), &b) == 0);
    // One inode number means two names for one file, with no bytes copied.
    QCOMPARE(a.st_ino, b.st_ino);
    QCOMPARE(get(to), QByteArray("launcher archive"));
    // A name that is taken stays as it is: a copy onto a second name of the source would
    // empty the source itself.
    const CopyStep again = link_or_copy(native(from), native(to));
    QVERIFY(!again.ok());
    QCOMPARE(get(from), QByteArray("launcher archive"));
}

void TestFileOps::output_file_writes_truncates_and_syncs()
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("out"));
    put(p, QByteArray(100000, 'z'));
    OutputFile f;
    QVERIFY(f.open(native(p)).ok());
    QVERIFY(f.is_open());
    const QByteArray piece(262144, 'a');
    QVERIFY(f.write(piece.constData(), size_t(piece.size())).ok());
    QVERIFY(f.write("end", 3).ok());
    const FileStep s = f.sync();
    QVERIFY2(s.ok(), s.error.c_str());
    f.close();
    QVERIFY(!f.is_open());
    QCOMPARE(get(p), piece + "end");

    // Large enough that written data is handed to the disk along the way.
    QVERIFY(f.open(native(p)).ok());
    // The file object is used again after its close. Hashing each piece as it is written avoids
    // keeping all 26214400 bytes for the comparison.
    QCryptographicHash written(QCryptographicHash::Sha256);
    for (int i = 0; i < 100; ++i) {
        // The letter changes with each piece, from a to z and then a again at piece 26, so swapped
        // neighbours would change the hash.
        const QByteArray part(262144, char('a' + i % 26));
        QVERIFY(f.write(part.constData(), size_t(part.size())).ok());
        written.addData(part);
    }
    QVERIFY(f.sync().ok());
    f.close();
    QFile back(p);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCryptographicHash read(QCryptographicHash::Sha256);
    QVERIFY(read.addData(&back));
    QCOMPARE(back.size(), qint64(100) * 262144);
    QCOMPARE(read.result(), written.result());

    OutputFile bad;
    QCOMPARE(int(bad.open(native(dir.filePath(QStringLiteral("nowhere/out")))).result),
        int(FileStepResult::failed));
    QVERIFY(!bad.is_open());
    // After a failed open, a write must report an error too.
    QVERIFY(!bad.write("x", 1).ok());
}

#endif // Q_OS_WIN

// No test here needs a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestFileOps)
#include "tst_file_ops.moc"

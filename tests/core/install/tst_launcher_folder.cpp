// The launcher folder's state from its record and files, and the journal: a change left
// pending by a run that died is settled from what app.asar turned out to be.
#include "core/install/launcher_folder.h"
#include "support/fake_launcher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace jov;
using namespace jov::test;

namespace {

// The four archives hold different text, so each digest names just one of them. The texts of
// builds A and B also differ in length, 12 bytes against 20.
const QByteArray LAUNCHER = FAKE_ASAR_CONTENT; // the launcher's own archive
const QByteArray BUILD_A = asar_of("mod build A\n");
const QByteArray BUILD_B = asar_of("mod build B, longer\n");
const QByteArray UPDATED = asar_of("the launcher's own newer archive\n");

// Gives the 32-byte SHA-256 as 64 lowercase hex digits, the form in which digests stand in the
// record. The rows further down with 3 or 63 digits are refused.
QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// How each row's folder is laid out before the state is read.
enum class Setup {
    fresh,
    fresh_not_an_archive,
    installed_intact,
    installed_same_bytes_new_time,
    launcher_updated,
    original_back_in_place,
    record_unreadable,
    restored_then_launcher_updated,
    kept_original_without_record,
    pending_install_done,
    pending_install_not_done,
    pending_first_install_not_done,
    pending_restore_done,
};

} // namespace

// Qt Test runs the private slots one after another on one object. They share only _dir, and each
// test asks it for a folder under its own name, so no test builds on what another left.
class TestLauncherFolder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void names_all_live_under_resources();
    // Qt Test pairs the two by name: states_data() fills the table and states() runs once for each
    // row.
    void states_data();
    void states();
    void record_written_whole_and_unreadable_left_alone();
    void record_read_whole_or_not_at_all_data();
    void record_read_whole_or_not_at_all();
    void stale_temps_of_ended_runs_removed();

private:
    // Writes app.asar with `bytes` and, when `time` is valid, that modification time.
    static void put(const QString& path, const QByteArray& bytes, const QDateTime& time = {})
    {
        // A failed QVERIFY in this helper marks the test as failed but by default returns from
        // put() only, so the calling test goes on to its next line.
        QVERIFY(!make_file(path, bytes).isEmpty());
        if (time.isValid()) {
            QFile f(path);
            // ReadWrite keeps the bytes just written, where WriteOnly would empty the file. The
            // file must be open for setFileTime(), and setting the time comes last because a later
            // write would move it again.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
        }
    }
    static Json record_of(const QString& asar, const QByteArray& build, const QString& id)
    {
        // The modification time is read from the file on disk, while size and digest come from
        // `build`. Put the archive in place before calling this, or the record carries the time of
        // whatever was there. An id of "A" gives mod_version "A" and build_id "p:A".
        const QFileInfo info(asar);
        Json r = Json::object();
        r[record_key::PROJECT_ID] = "p";
        r[record_key::PROJECT_NAME] = "Project P";
        r[record_key::MOD_VERSION] = id.toStdString();
        r[record_key::BUILD_ID] = (QStringLiteral("p:") + id).toStdString();
        r[record_key::SHA256] = hex(build).toStdString();
        r[record_key::SIZE] = build.size();
        r[record_key::ARCHIVE_MTIME] = record_time(info.lastModified()).toStdString();
        r[record_key::INSTALLED_AT] = "2026-12-01T10:00:00Z";
        r[record_key::ORIGINAL_NAME] = "original.app.asar";
        // The original is LAUNCHER in each record made here, whichever build the rest describes.
        r[record_key::ORIGINAL_SHA256] = hex(LAUNCHER).toStdString();
        return r;
    }

    FakeLauncherDir _dir;
};

void TestLauncherFolder::names_all_live_under_resources()
{
    // Only names are checked here. The lock, the updater and its digest file sit directly in the
    // resources folder, while the record and the kept original sit in jov_backups.
    const FakeInstall install = _dir.install(QStringLiteral("names"));
    const LauncherFolder f(install.asar);
    const QString res = install.resources + QLatin1Char('/');
    QCOMPARE(f.backups(), res + QStringLiteral("jov_backups"));
    QCOMPARE(f.original_path(), res + QStringLiteral("jov_backups/original.app.asar"));
    QCOMPARE(f.record_path(), res + QStringLiteral("jov_backups/jov-installed.json"));
    QCOMPARE(f.lock_path(), res + QStringLiteral("jov-installer.lock"));
    QCOMPARE(f.updater_path(), res + QStringLiteral("jov-updater.exe"));
    QCOMPARE(f.sidecar_path(), res + QStringLiteral("jov-updater.256"));
    // Every temp name is one the next run can tell as ours, and two are never the same.
    for (const TempKind kind : { TempKind::download, TempKind::updater, TempKind::restore,
             TempKind::original, TempKind::record, TempKind::sidecar }) {
        const QString a = f.temp_path(kind);
        QVERIFY2(temp_file_pid(QFileInfo(a).fileName()), qPrintable(a));
        // No file is created between the two calls, so the second name must differ by itself and
        // not because the first was found taken.
        QVERIFY(a != f.temp_path(kind));
    }
    // A backup's temp name is built from the backup's final path, which carries a time stamp, so
    // that path is passed in. The other kinds need only the folder.
    const QString backup
        = f.temp_path(TempKind::backup, f.backup_path(QStringLiteral("20260101_000000")));
    QVERIFY2(temp_file_pid(QFileInfo(backup).fileName()), qPrintable(backup));
    // A backup still being written must not count as a finished one: the temp name is refused, the
    // plain name with its time stamp is accepted.
    QVERIFY(!LauncherFolder::is_backup_name(QFileInfo(backup).fileName()));
    QVERIFY(LauncherFolder::is_backup_name(QStringLiteral("rsi.launcher.backup.20260101_000000")));
}

void TestLauncherFolder::states_data()
{
    // The layout travels as a plain int, a type the test table knows already, and states() casts
    // it back to Setup.
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("state");
    // What status() reports before settle() runs. Afterwards no row may be pending, while the
    // state and build columns must hold both before and after.
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QString>("build"); // the recorded build's version once settled; empty: none
    QTest::newRow("fresh launcher")
        << int(Setup::fresh) << QStringLiteral("original") << false << QString();
    // Only a whole archive reads as the launcher's own.
    QTest::newRow("fresh launcher, app.asar a web page")
        << int(Setup::fresh_not_an_archive) << QStringLiteral("unknown") << false << QString();
    QTest::newRow("installed, intact")
        << int(Setup::installed_intact) << QStringLiteral("installed") << false
        << QStringLiteral("A");
    QTest::newRow("installed, same bytes, another time")
        << int(Setup::installed_same_bytes_new_time) << QStringLiteral("installed") << false
        << QStringLiteral("A");
    QTest::newRow("launcher updated itself")
        << int(Setup::launcher_updated) << QStringLiteral("launcher_updated") << false
        << QStringLiteral("A");
    QTest::newRow("original back in place")
        << int(Setup::original_back_in_place) << QStringLiteral("original") << false
        << QStringLiteral("A");
    QTest::newRow("record unreadable")
        << int(Setup::record_unreadable) << QStringLiteral("unknown") << false << QString();
    QTest::newRow("restored, then the launcher updated")
        << int(Setup::restored_then_launcher_updated) << QStringLiteral("original") << false
        << QString(); // a restored record names no build
    // The archive in place is whole, but a kept original shows that an install took place, and
    // without a record nothing says which build it was. So it reads as unknown and not as the
    // launcher's own.
    QTest::newRow("kept original without a record")
        << int(Setup::kept_original_without_record) << QStringLiteral("unknown") << false
        << QString();
    QTest::newRow("pending install, archive replaced")
        << int(Setup::pending_install_done) << QStringLiteral("installed") << true
        << QStringLiteral("B");
    QTest::newRow("pending install, archive not replaced")
        << int(Setup::pending_install_not_done) << QStringLiteral("installed") << true
        << QStringLiteral("A");
    // There was no earlier install, so going back leaves no build to name, unlike the row above,
    // which falls back to A.
    QTest::newRow("pending first install, archive not replaced")
        << int(Setup::pending_first_install_not_done) << QStringLiteral("original") << true
        << QString();
    QTest::newRow("pending restore, archive restored")
        << int(Setup::pending_restore_done) << QStringLiteral("original") << true << QString();
}

// Each layout reads as its state; reading writes nothing; settling a pending change leaves the
// record the state was read from, without the pending mark.
void TestLauncherFolder::states()
{
    QFETCH(int, setup);
    QFETCH(QString, state);
    QFETCH(bool, pending);
    QFETCH(QString, build);
    // The row's name is also the folder's name, so row names must stay unique for the layouts to
    // stay apart.
    const FakeInstall install
        = _dir.install(QString::fromLatin1(QTest::currentDataTag()), LAUNCHER);
    const LauncherFolder f(install.asar);
    // Two fixed times in whole seconds and far apart, so a match or mismatch of times comes from
    // the layout and not from when the test runs.
    const QDateTime launcher_time = QDateTime::fromSecsSinceEpoch(1500000000);
    const QDateTime build_time = QDateTime::fromSecsSinceEpoch(1600000000);
    const auto keep_original = [&] { put(f.original_path(), LAUNCHER, launcher_time); };
    // Lays out a finished install of A and returns its record without writing it, so a case can
    // write it, alter it, wrap it in a pending change or drop it. The archive goes in before
    // record_of(), which reads its time from disk.
    const auto install_a = [&] {
        keep_original();
        put(install.asar, BUILD_A, build_time);
        return record_of(install.asar, BUILD_A, QStringLiteral("A"));
    };
    // Each layout starts from the launcher's own archive with its old time. The fresh case needs
    // nothing more, and the pending first install relies on it still being there.
    put(install.asar, LAUNCHER, launcher_time);

    switch (Setup(setup)) {
    case Setup::fresh:
        break;
    case Setup::fresh_not_an_archive:
        put(install.asar, "<!DOCTYPE html><html><body>Sign in</body></html>");
        break;
    case Setup::installed_intact:
        QVERIFY(f.write_record(install_a()));
        break;
    case Setup::installed_same_bytes_new_time:
        QVERIFY(f.write_record(install_a()));
        // Five seconds later than the recorded archive_mtime, with size and digest unchanged. The
        // state must still be installed, so a differing time alone may not be taken for a launcher
        // update.
        put(install.asar, BUILD_A, build_time.addSecs(5));
        break;
    case Setup::launcher_updated:
        QVERIFY(f.write_record(install_a()));
        put(install.asar, UPDATED);
        break;
    case Setup::original_back_in_place:
        QVERIFY(f.write_record(install_a()));
        // Bytes and time are both the launcher's again while the record still names build A. The
        // digest of app.asar now equals original_sha256, so the state is original although the
        // build stays A.
        put(install.asar, LAUNCHER, launcher_time);
        break;
    case Setup::record_unreadable:
        install_a();
        // The text breaks off inside a key, so it cannot be parsed. Build A and the kept original
        // are both in place, yet without a readable record the state must be unknown.
        put(f.record_path(), "{\"build_id\": \"p:A\", \"sha2");
        break;
    case Setup::restored_then_launcher_updated:
        // The same newer archive as in launcher_updated, but over a restored record. That one
        // names no build, so nothing was replaced by the update and the state is original.
        QVERIFY(f.write_record(restored_record(install_a())));
        put(install.asar, UPDATED);
        break;
    case Setup::kept_original_without_record:
        // The returned record is dropped on purpose: the files of an install are there, the record
        // is not.
        install_a();
        break;
    case Setup::pending_install_done: {
        // The run died between the archive's rename and the record's completion.
        const Json a = install_a();
        // Build B goes in before its record is made, so archive_mtime and the pending target time
        // are both read from the new file. Size, time and digest of the target then all match
        // app.asar, and settling keeps B.
        put(install.asar, BUILD_B, build_time.addSecs(60));
        const Json b = record_of(install.asar, BUILD_B, QStringLiteral("B"));
        QVERIFY(f.write_record(pending_record(b, a, "install", BUILD_B.size(),
            record_time(QFileInfo(install.asar).lastModified()), hex(BUILD_B))));
        break;
    }
    case Setup::pending_install_not_done: {
        // ... or before the rename.
        const Json a = install_a();
        // Only version and id change. Digest, size and time in b remain those of A, and B's own
        // values stand only in the pending arguments. The archive on disk is still A, so the
        // target does not match and settling goes back to the earlier record a.
        Json b = a;
        b[record_key::MOD_VERSION] = "B";
        b[record_key::BUILD_ID] = "p:B";
        QVERIFY(f.write_record(pending_record(
            b, a, "install", BUILD_B.size(), record_time(build_time.addSecs(60)), hex(BUILD_B))));
        break;
    }
    case Setup::pending_first_install_not_done: {
        // The original is already kept but app.asar is still the launcher's. The target describes
        // build B, which is not there, and std::nullopt says there is no earlier record to return
        // to.
        keep_original();
        Json b = record_of(install.asar, BUILD_B, QStringLiteral("B"));
        QVERIFY(f.write_record(pending_record(
            b, std::nullopt, "install", BUILD_B.size(), record_time(build_time), hex(BUILD_B))));
        break;
    }
    case Setup::pending_restore_done: {
        const Json a = install_a();
        // Here the target is the launcher's archive: size, time and digest match what was just put
        // back, so the restore counts as done and the settled record names no build.
        put(install.asar, LAUNCHER, launcher_time);
        QVERIFY(f.write_record(pending_record(restored_record(a), a, "restore", LAUNCHER.size(),
            record_time(launcher_time), hex(LAUNCHER))));
        break;
    }
    }

    // A missing record reads as empty, here and in the comparison below, so the rows without a
    // record also catch a status() that writes one.
    const QByteArray record_before = [&] {
        QFile r(f.record_path());
        return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
    }();
    const LauncherFolder::Status s = f.status();
    QCOMPARE(folder_state_name(s.state), state);
    QCOMPARE(s.pending, pending);
    QCOMPARE(s.build ? s.build->mod_version : QString(), build);
    QVERIFY(!folder_state_line(s).isEmpty());
    // Reading is only reading.
    QFile r(f.record_path());
    QCOMPARE(r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray(), record_before);
    // Closed before settle(), which may replace the record: Windows does not let a file be
    // replaced while it is held open this way.
    r.close();

    QString note;
    // settle() must succeed in rows with nothing pending too, and it leaves a note only when there
    // was a change to settle.
    QVERIFY(f.settle(&note));
    QCOMPARE(!note.isEmpty(), pending);
    const LauncherFolder::Status settled = f.status();
    QCOMPARE(folder_state_name(settled.state), state);
    QVERIFY(!settled.pending);
    QCOMPARE(settled.build ? settled.build->mod_version : QString(), build);
    QVERIFY(QDir(f.backups()).entryList({ QStringLiteral("*.jov.tmp.*") }, QDir::Files).isEmpty());
}

void TestLauncherFolder::record_written_whole_and_unreadable_left_alone()
{
    const FakeInstall install = _dir.install(QStringLiteral("record"));
    const LauncherFolder f(install.asar);
    QVERIFY(!f.read_record().present);
    Json r = Json::object();
    // The record holds nothing but a key this code does not know. It must be written and read back
    // unchanged, so known fields are not required and unknown ones are not dropped.
    r["kept_by_a_later_version"] = { { "x", 1 } };
    QVERIFY(f.write_record(r));
    const LauncherFolder::RecordFile read = f.read_record();
    QVERIFY(read.present && !read.unreadable && read.json);
    QVERIFY((*read.json)["kept_by_a_later_version"]["x"] == Json(1));

    // This is valid JSON but an array, so parsing alone is not enough: a record must be an object.
    put(f.record_path(), "[1, 2]");
    QVERIFY(f.read_record().unreadable);
    QCOMPARE(f.status().state, FolderState::unknown);
    QVERIFY(QFileInfo::exists(f.record_path())); // never renamed by a reader

    // A record that cannot be written says so (here a folder stands in its way).
    QVERIFY(QFile::remove(f.record_path()));
    // With a directory under the record's name, the finished text cannot be moved into place. The
    // file has to be removed first, as mkpath() cannot create a directory where a file stands.
    QVERIFY(QDir().mkpath(f.record_path()));
    QString error;
    QVERIFY(!f.write_record(r, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QDir(f.backups()).entryList({ QStringLiteral("*.jov.tmp.*") }, QDir::Files).isEmpty());
}

void TestLauncherFolder::record_read_whole_or_not_at_all_data()
{
    // A record as a run writes it, with one field changed; "" leaves it as written.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value"); // JSON text; empty: the key is removed
    QTest::addColumn<bool>("readable");
    QTest::newRow("as written") << QByteArray() << QByteArray() << true;
    // A null "previous" is accepted, as for a first install, and the target time "x" shows that it
    // is read as text without being checked as a time.
    QTest::newRow("a record of the previous release, with a pending change")
        << QByteArrayLiteral("pending")
        << QByteArrayLiteral("{\"operation\":\"install\",\"target_size\":5,"
                             "\"target_mtime\":\"x\",\"target_sha256\":\"\",\"previous\":null}")
        << true;
    QTest::newRow("unknown keys kept")
        << QByteArrayLiteral("later") << QByteArrayLiteral("[1]") << true;
    QTest::newRow("size a string")
        << QByteArrayLiteral("size") << QByteArrayLiteral("\"20\"") << false;
    QTest::newRow("size negative") << QByteArrayLiteral("size") << QByteArrayLiteral("-1") << false;
    QTest::newRow("size a fraction")
        << QByteArrayLiteral("size") << QByteArrayLiteral("20.5") << false;
    QTest::newRow("build_id an object")
        << QByteArrayLiteral("build_id") << QByteArrayLiteral("{\"a\":1}") << false;
    QTest::newRow("sha256 a number")
        << QByteArrayLiteral("sha256") << QByteArrayLiteral("12") << false;
    QTest::newRow("sha256 not a digest")
        << QByteArrayLiteral("sha256") << QByteArrayLiteral("\"abc\"") << false;
    QTest::newRow("original_sha256 of 63 digits")
        << QByteArrayLiteral("original_sha256") << ("\"" + QByteArray(63, 'a') + "\"") << false;
    QTest::newRow("pending garbled")
        << QByteArrayLiteral("pending") << QByteArrayLiteral("[1,2]") << false;
    // The accepted pending change from above without target_size, so the refusal comes from that
    // one missing field.
    QTest::newRow("pending without its size")
        << QByteArrayLiteral("pending")
        << QByteArrayLiteral("{\"operation\":\"install\",\"target_mtime\":\"x\","
                             "\"target_sha256\":\"\",\"previous\":null}")
        << false;
    // The earlier record inside a pending change follows the same type rules: its size is the
    // string "5", and that makes the whole file unreadable.
    QTest::newRow("pending with a wrong earlier record")
        << QByteArrayLiteral("pending")
        << QByteArrayLiteral("{\"operation\":\"install\",\"target_size\":5,"
                             "\"target_mtime\":\"x\",\"target_sha256\":\"\","
                             "\"previous\":{\"size\":\"5\"}}")
        << false;
    QTest::newRow("kept_backups with a number")
        << QByteArrayLiteral("kept_backups") << QByteArrayLiteral("[\"a\",1]") << false;
    QTest::newRow("installed digests")
        << QByteArrayLiteral("installed_sha256s") << ("[\"" + QByteArray(64, 'b') + "\"]") << true;
    // One bad entry spoils the whole record; the good digest beside it is not kept.
    QTest::newRow("installed digests with one not a digest")
        << QByteArrayLiteral("installed_sha256s") << ("[\"" + QByteArray(64, 'b') + "\",\"b\"]")
        << false;
    QTest::newRow("installed digests an object")
        << QByteArrayLiteral("installed_sha256s") << QByteArrayLiteral("{}") << false;
    QTest::newRow("original digest taken later")
        << QByteArrayLiteral("original_sha256_taken_later") << QByteArrayLiteral("true") << true;
    QTest::newRow("original digest taken later a string")
        << QByteArrayLiteral("original_sha256_taken_later") << QByteArrayLiteral("\"yes\"")
        << false;
    // 1 << 20 is 1048576, so the padding alone reaches 1 MiB and the quotes and other fields go
    // past it. The value is a valid string under an unknown key, which leaves size as the only
    // reason to refuse it.
    QTest::newRow("over 1 MiB") << QByteArrayLiteral("padding")
                                << ("\"" + QByteArray(1 << 20, 'x') + "\"") << false;
}

void TestLauncherFolder::record_read_whole_or_not_at_all()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(bool, readable);
    // Each row uses the same folder name, so archive, original and record are all written anew
    // below.
    const FakeInstall install = _dir.install(QStringLiteral("typed"));
    const LauncherFolder f(install.asar);
    put(install.asar, BUILD_A);
    put(f.original_path(), LAUNCHER);
    Json r = { { "project_id", "jov" }, { "project_name", "JOV" }, { "mod_version", "1.0" },
        { "build_id", "jov:1.0" }, { "sha256", hex(BUILD_A).toStdString() },
        { "size", BUILD_A.size() },
        { "archive_mtime", record_time(QFileInfo(install.asar).lastModified()).toStdString() },
        { "original_name", "original.app.asar" },
        { "original_sha256", hex(LAUNCHER).toStdString() } };
    // Replaces the field if the record has it, such as "size", and adds it otherwise, such as
    // "pending".
    if (!key.isEmpty())
        r[key.toStdString()] = Json::parse(value.toStdString());
    // Written directly and not through write_record(), so the reader gets exactly this text.
    put(f.record_path(), QByteArray::fromStdString(r.dump()));

    const LauncherFolder::RecordFile read = f.read_record();
    QCOMPARE(read.unreadable, !readable);
    QCOMPARE(read.json.has_value(), readable);
    // Called for readable rows too, although nothing about their state is compared: the odd but
    // accepted records must get through it.
    const LauncherFolder::Status status = f.status();
    if (readable)
        return;
    // Unreadable is never half-read: the state cannot be accounted for, and says why.
    QVERIFY2(!read.problem.isEmpty(), "an unreadable record says why");
    QCOMPARE(status.state, FolderState::unknown);
    QVERIFY(status.record_unreadable);
    QVERIFY(!status.record);
    // The reader's own problem text must reach the status, so whoever sees "unknown" also learns
    // what is wrong with the record.
    QVERIFY2(status.reason.contains(read.problem), qPrintable(status.reason));
}

void TestLauncherFolder::stale_temps_of_ended_runs_removed()
{
    const FakeInstall install = _dir.install(QStringLiteral("temps"));
    const LauncherFolder f(install.asar);
    // A process id that runs (ours) and one that cannot (far past any real one).
    const QString mine = QString::number(QCoreApplication::applicationPid());
    // The names cover both folders, with and without the time stamp and the last counter. The
    // process id 4000000000 still fits an unsigned 32-bit number, so it is read as a real id that
    // has ended.
    const QStringList dead { QStringLiteral("app.asar.jov.tmp.4000000000.20260101_000000.0"),
        QStringLiteral("app.asar.jov.restore.4000000000.20260101_000000"),
        QStringLiteral("jov_backups/original.app.asar.jov.tmp.4000000000"),
        QStringLiteral("jov_backups/jov-installed.json.jov.tmp.4000000000.20260101_000000.1"),
        QStringLiteral("jov-updater.256.jov.tmp.4000000000.20260101_000000.2"),
        // An earlier release's temp of the updater's digest file, without a process id.
        QStringLiteral("jov-updater.256.aB3xYz") };
    // Four reasons to keep a file: two temps belong to this running process, "notes" is no file of
    // ours although its process id has ended, and "jov-updater.256.notes" does not have the form
    // of the earlier release's temp.
    const QStringList alive { QStringLiteral("app.asar.jov.tmp.%1.20260101_000000.0").arg(mine),
        QStringLiteral("jov-updater.256.jov.tmp.%1.20260101_000000.0").arg(mine),
        QStringLiteral("notes.jov.tmp.4000000000.20260101_000000"),
        QStringLiteral("jov-updater.256.notes") };
    for (const QString& name : dead + alive)
        put(install.resources + QLatin1Char('/') + name, "x");
    const QStringList removed = f.remove_stale_temps();
    // The count is compared as well as the files, so the returned list must match what was removed
    // and name nothing beyond the dead temps.
    QCOMPARE(removed.size(), dead.size());
    for (const QString& name : dead)
        QVERIFY2(!QFileInfo::exists(install.resources + QLatin1Char('/') + name), qPrintable(name));
    for (const QString& name : alive)
        QVERIFY2(QFileInfo::exists(install.resources + QLatin1Char('/') + name), qPrintable(name));
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included below
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLauncherFolder)
#include "tst_launcher_folder.moc"

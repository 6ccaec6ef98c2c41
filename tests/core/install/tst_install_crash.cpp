// Installs of a large archive killed (SIGKILL) at moments spread over a whole run: afterwards
// app.asar is always the previous build or the new one, byte for byte, never a mix or a part;
// the kept original is always the launcher's own archive, and the state the next run reads
// names the build that is really in place.
//
// The installing process is this same program started again in driver mode, so the test needs
// no second executable.
#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"
#include "core/install/restore.h"

#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using namespace jov;
using namespace jov::test;

namespace {

constexpr qint64 BUILD_SIZE = 32 * 1048576;
constexpr int KILLS = 40;

// Runs one worker on a thread of its own, as the pages run it, until it ends: 0 when it
// succeeded, 1 when not.
template <typename Worker> int run_on_thread(Worker* worker)
{
    QThread thread;
    worker->moveToThread(&thread);
    int code = 2;
    QObject::connect(&thread, &QThread::started, worker, &Worker::run);
    // The driver runs a QCoreApplication: qApp would claim it is a QApplication.
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(worker, &Worker::finished, app, [&code](bool ok, const QString&) {
        code = ok ? 0 : 1;
        QCoreApplication::quit();
    });
    QObject::connect(worker, &Worker::finished, &thread, &QThread::quit);
    thread.start();
    QCoreApplication::exec();
    thread.quit(); // its own quit may still be queued behind the one that ended exec()
    thread.wait();
    delete worker;
    return code;
}

// Driver mode: one installation of JOV_DRIVER_URL into JOV_DRIVER_ASAR (every progress value
// goes to stdout at once), or with JOV_DRIVER_RESTORE set, one restore of the original.
int run_driver()
{
    const QString asar = qEnvironmentVariable("JOV_DRIVER_ASAR");
    if (qEnvironmentVariableIsSet("JOV_DRIVER_RESTORE"))
        return run_on_thread(new RestoreWorker(asar));
    auto* worker = new InstallWorker(
        asar, qEnvironmentVariable("JOV_DRIVER_URL"), QStringLiteral("crash"), false);
    QObject::connect(worker, &InstallWorker::progress, QCoreApplication::instance(), [](int p) {
        std::printf("progress %d\n", p);
        std::fflush(stdout);
    });
    // JOV_DRIVER_HOLD_AT=n: the run says "held n" at its check point n and waits there to be
    // killed, so a kill lands exactly between two steps.
    bool hold_given = false;
    const int hold_at = qEnvironmentVariableIntValue("JOV_DRIVER_HOLD_AT", &hold_given);
    if (hold_given) {
        worker->set_check_point_hook([hold_at](int step) {
            if (step != hold_at)
                return;
            std::printf("held %d\n", step);
            std::fflush(stdout);
            QThread::sleep(60);
        });
    }
    return run_on_thread(worker);
}

// Starts this program again in driver mode on the archive, installing from `url` or, with
// `restore`, restoring the original. False when it did not start.
bool start_driver_process(QProcess& p, const QString& asar, const QUrl& url, const QString& appdata,
    bool restore, int hold_at = -1)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (hold_at >= 0)
        env.insert(QStringLiteral("JOV_DRIVER_HOLD_AT"), QString::number(hold_at));
    env.insert(QStringLiteral("JOV_INSTALL_DRIVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("JOV_DRIVER_ASAR"), asar);
    env.insert(QStringLiteral("JOV_DRIVER_URL"), url.toString());
    env.insert(QStringLiteral("APPDATA"), appdata);
    if (restore)
        env.insert(QStringLiteral("JOV_DRIVER_RESTORE"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProgram(QCoreApplication::applicationFilePath());
    p.start();
    // Generous: a program starting under Wine while its prefix is busy can take seconds.
    return p.waitForStarted(30000);
}

QByteArray sha256_of_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

QByteArray sha256_of_archive(qint64 shift, qint64 size)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (qint64 at = 0; at < size; at += 1048576)
        h.addData(archive_bytes(size, at, std::min<qint64>(1048576, size - at), shift));
    return h.result();
}

} // namespace

class TestInstallCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_installs_leave_a_whole_archive();
    void killed_first_installs_and_restores_keep_the_launcher_own();
    void killed_installs_after_a_launcher_update_keep_restore_working();
};

void TestInstallCrash::killed_installs_leave_a_whole_archive()
{
    LoopbackServer server;
    QVERIFY(server.start());
    // Two builds that differ everywhere, served in turn, so every run really changes the archive.
    Route a = Route::ok(archive_body(BUILD_SIZE));
    a.piece_size = 256 * 1024;
    server.set_route(QStringLiteral("/a.asar"), a);
    Route b = a;
    b.body.read
        = [](qint64 offset, qint64 length) { return archive_bytes(BUILD_SIZE, offset, length, 7); };
    server.set_route(QStringLiteral("/b.asar"), b);
    const QByteArray hash_a = sha256_of_archive(0, BUILD_SIZE);
    const QByteArray hash_b = sha256_of_archive(7, BUILD_SIZE);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"));
    QVERIFY(!install.asar.isEmpty());
    QTemporaryDir appdata;

    auto start_driver = [&](QProcess& p, const QString& route) {
        return start_driver_process(p, install.asar, server.url(route), appdata.path(), false);
    };

    // Two whole runs first (the second one, like every later one, replaces a large archive):
    // they give the length of the timeline the kills are spread over.
    QElapsedTimer clock;
    for (const QString& route : { QStringLiteral("/b.asar"), QStringLiteral("/a.asar") }) {
        QProcess p;
        clock.start();
        QVERIFY(start_driver(p, route));
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
            p.readAllStandardError().constData());
    }
    const qint64 whole_run_ms = std::max<qint64>(clock.elapsed(), 50);
    QCOMPARE(sha256_of_file(install.asar), hash_a);
    const LauncherFolder folder(install.asar);
    const QByteArray launcher_own
        = QCryptographicHash::hash(FAKE_ASAR_CONTENT, QCryptographicHash::Sha256);
    QCOMPARE(sha256_of_file(folder.original_path()), launcher_own);

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("whole run %lld ms, seed %u", whole_run_ms, seed);
    QRandomGenerator random(seed);
    QByteArray previous = hash_a;
    QMap<QByteArray, int> last_seen; // where the killed runs were, by their last progress value
    for (int i = 0; i < KILLS; ++i) {
        const bool to_b = i % 2 == 0;
        const QByteArray next = to_b ? hash_b : hash_a;

        QProcess p;
        QByteArray output;
        // A third of the kills is spread over the whole timeline; the others follow the run's
        // own reports, a random moment after the download (72) or after the backup (85), so the
        // short steps around the replacement are hit as well as the long download.
        const int milestone = i % 3 == 0 ? 0 : i % 3 == 1 ? 72 : 85;
        const qint64 delay = milestone == 0
            ? qint64(
                (i / 3 + random.generateDouble()) / (KILLS / 3 + 1) * double(whole_run_ms) * 1.2)
            : qint64(random.bounded(milestone == 72 ? int(whole_run_ms / 8) + 1 : 20));
        connect(&p, &QProcess::readyReadStandardOutput, &p, [&p, &output, milestone, delay] {
            const bool seen_before
                = output.contains("progress " + QByteArray::number(milestone) + '\n');
            output += p.readAllStandardOutput();
            if (milestone && !seen_before
                && output.contains("progress " + QByteArray::number(milestone) + '\n'))
                QTimer::singleShot(std::chrono::milliseconds(delay), &p, &QProcess::kill);
        });
        QVERIFY(start_driver(p, to_b ? QStringLiteral("/b.asar") : QStringLiteral("/a.asar")));
        if (milestone == 0)
            QTimer::singleShot(std::chrono::milliseconds(delay), &p, &QProcess::kill);
        QVERIFY(QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 120000));
        output += p.readAllStandardOutput();

        const QByteArray now = sha256_of_file(install.asar);
        QVERIFY2(now == previous || now == next,
            qPrintable(QStringLiteral("kill %1 (%2 ms after %3) left a broken app.asar")
                           .arg(i)
                           .arg(delay)
                           .arg(milestone ? QStringLiteral("progress %1").arg(milestone)
                                          : QStringLiteral("the start"))));
        previous = now;
        // The launcher's own archive is never lost or overwritten, wherever the kill fell, and
        // the record (settled as the next run settles it) names what is in place.
        QCOMPARE(sha256_of_file(folder.original_path()), launcher_own);
        const LauncherFolder::Status status = folder.status();
        QCOMPARE(folder_state_name(status.state), QStringLiteral("installed"));
        QCOMPARE(status.build->sha256, QString::fromLatin1(now.toHex()));

        QByteArray last = "not started";
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("progress "))
                last = line.mid(9);
        }
        const int value = last == "not started" ? -1 : last.toInt();
        const char* phase = p.exitStatus() == QProcess::NormalExit ? "completed"
            : value < 0                                            ? "before the download"
            : value < 72                                           ? "downloading"
            : value == 72                                          ? "backup"
            : value == 85                                          ? "replace"
                                                                   : "after the replace";
        ++last_seen[phase];
    }
    for (auto it = last_seen.cbegin(); it != last_seen.cend(); ++it)
        qInfo("%s: %d", it.key().constData(), it.value());

    // One more whole run clears what the killed ones left behind.
    QProcess p;
    QVERIFY(start_driver(p, QStringLiteral("/b.asar")));
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
        p.readAllStandardError().constData());
    for (const QString& where : { install.resources, folder.backups() }) {
        const QStringList left
            = QDir(where).entryList({ QStringLiteral("*.jov.tmp.*") }, QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(),
            qPrintable(
                QStringLiteral("left in %1: %2").arg(where, left.join(QStringLiteral(", ")))));
    }
    QCOMPARE(sha256_of_file(folder.original_path()), launcher_own);
    QVERIFY(!folder.status().pending);
}

// The two steps where the launcher's own archive is the one being copied or put back: the
// first installation, which keeps it as the original before it replaces app.asar, and the
// restore, which puts that copy back. Both are killed at moments spread over their runs, with a
// launcher archive large enough that the copy takes a while: afterwards app.asar is whole (the
// launcher's own or the build), the kept original, where there is one, is the launcher's own
// byte for byte, a build in place always has its original kept, and the state the next run reads
// says which it is.
void TestInstallCrash::killed_first_installs_and_restores_keep_the_launcher_own()
{
    LoopbackServer server;
    QVERIFY(server.start());
    Route build = Route::ok(archive_body(BUILD_SIZE));
    build.piece_size = 256 * 1024;
    server.set_route(QStringLiteral("/build.asar"), build);
    const QByteArray hash_build = sha256_of_archive(0, BUILD_SIZE);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QByteArray own_bytes = archive_bytes(BUILD_SIZE, 0, BUILD_SIZE, 13);
    const QByteArray hash_own = QCryptographicHash::hash(own_bytes, QCryptographicHash::Sha256);
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"), own_bytes);
    QVERIFY(!install.asar.isEmpty());
    const LauncherFolder folder(install.asar);
    QTemporaryDir appdata;

    auto start = [&](QProcess& p, bool restore) {
        return start_driver_process(
            p, install.asar, server.url(QStringLiteral("/build.asar")), appdata.path(), restore);
    };
    auto whole_run = [&](bool restore) -> qint64 {
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        if (!start(p, restore) || !p.waitForFinished(120000))
            return -1;
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("%s", p.readAllStandardError().constData());
            return -1;
        }
        return std::max<qint64>(clock.elapsed(), 50);
    };
    // A launcher as it comes: its own archive and nothing of ours.
    auto make_pristine = [&] {
        return QDir(folder.backups()).removeRecursively() && QFile::remove(install.asar)
            && !make_file(install.asar, own_bytes).isEmpty()
            && (!QFileInfo::exists(folder.record_path()) || QFile::remove(folder.record_path()));
    };

    const qint64 install_ms = whole_run(false);
    QVERIFY(install_ms > 0);
    QCOMPARE(sha256_of_file(folder.original_path()), hash_own);
    const qint64 restore_ms = whole_run(true);
    QVERIFY(restore_ms > 0);
    QCOMPARE(sha256_of_file(install.asar), hash_own);

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("first install %lld ms, restore %lld ms, seed %u", install_ms, restore_ms, seed);
    QRandomGenerator random(seed);
    constexpr int ROUNDS = 16;
    for (int i = 0; i < ROUNDS; ++i) {
        const bool restore = i % 2 == 1;
        if (restore) {
            // The build in place, its original kept: a restore has something to put back.
            if (sha256_of_file(install.asar) != hash_build)
                QVERIFY(whole_run(false) > 0);
        } else {
            QVERIFY(make_pristine());
        }
        // A restore is killed anywhere in its run; a first install a moment after its download
        // (progress 72), where it keeps the original and then replaces the archive.
        const qint64 span = restore ? restore_ms : install_ms / 2;
        const qint64 delay
            = qint64((i / 2 + random.generateDouble()) / (ROUNDS / 2) * double(span) * 1.1);
        QProcess p;
        QByteArray output;
        if (!restore) {
            connect(&p, &QProcess::readyReadStandardOutput, &p, [&p, &output, delay] {
                const bool seen_before = output.contains("progress 72\n");
                output += p.readAllStandardOutput();
                if (!seen_before && output.contains("progress 72\n"))
                    QTimer::singleShot(std::chrono::milliseconds(delay), &p, &QProcess::kill);
            });
        }
        QVERIFY(start(p, restore));
        if (restore)
            QTimer::singleShot(std::chrono::milliseconds(delay), &p, &QProcess::kill);
        QVERIFY(QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 120000));

        const QString where = restore
            ? QStringLiteral("restore killed %1 ms after its start").arg(delay)
            : QStringLiteral("first install killed %1 ms after its download").arg(delay);
        const QByteArray now = sha256_of_file(install.asar);
        QVERIFY2(now == hash_own || now == hash_build,
            qPrintable(where + QStringLiteral(": app.asar is neither archive")));
        const bool kept = QFileInfo::exists(folder.original_path());
        if (kept)
            QVERIFY2(sha256_of_file(folder.original_path()) == hash_own,
                qPrintable(
                    where + QStringLiteral(": the kept original is not the launcher's own")));
        if (now == hash_build)
            QVERIFY2(kept, qPrintable(where + QStringLiteral(": a build without its original")));
        const LauncherFolder::Status status = folder.status();
        QCOMPARE(folder_state_name(status.state),
            now == hash_build ? QStringLiteral("installed") : QStringLiteral("original"));
    }
    // After all that, a restore still gives the launcher its own archive back.
    if (sha256_of_file(install.asar) != hash_build)
        QVERIFY(whole_run(false) > 0);
    QVERIFY(whole_run(true) > 0);
    QCOMPARE(sha256_of_file(install.asar), hash_own);
    QVERIFY(!folder.status().pending);
}

// The launcher has updated itself over an installed build; an install keeps its new archive as
// the original, journaled, and is killed around that moment. Whatever the moment, the record's
// digest of the kept original names the file that is there, so restore is never locked out.
void TestInstallCrash::killed_installs_after_a_launcher_update_keep_restore_working()
{
    LoopbackServer server;
    QVERIFY(server.start());
    Route build = Route::ok(archive_body(BUILD_SIZE));
    build.piece_size = 256 * 1024;
    server.set_route(QStringLiteral("/build.asar"), build);
    const QByteArray hash_build = sha256_of_archive(0, BUILD_SIZE);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old_own = archive_bytes(BUILD_SIZE, 0, BUILD_SIZE, 13);
    const QByteArray new_own = archive_bytes(BUILD_SIZE, 0, BUILD_SIZE, 29);
    const QByteArray hash_new_own = QCryptographicHash::hash(new_own, QCryptographicHash::Sha256);
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"), old_own);
    QVERIFY(!install.asar.isEmpty());
    const LauncherFolder folder(install.asar);
    QTemporaryDir appdata;
    auto start = [&](QProcess& p, bool restore, int hold_at = -1) {
        return start_driver_process(p, install.asar, server.url(QStringLiteral("/build.asar")),
            appdata.path(), restore, hold_at);
    };
    auto whole_run = [&](bool restore) {
        QProcess p;
        return start(p, restore) && p.waitForFinished(120000)
            && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // The build installed over the old archive, then the launcher writes its new one.
    auto launcher_updated = [&] {
        return QDir(folder.backups()).removeRecursively() && QFile::remove(install.asar)
            && !make_file(install.asar, old_own).isEmpty() && whole_run(false)
            && QFile::remove(install.asar) && !make_file(install.asar, new_own).isEmpty();
    };

    QVERIFY(launcher_updated());
    QCOMPARE(folder_state_name(folder.status().state), QStringLiteral("launcher_updated"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(whole_run(false));
    const qint64 install_ms = std::max<qint64>(clock.elapsed(), 50);
    QCOMPARE(sha256_of_file(folder.original_path()), hash_new_own);

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("install after a launcher update %lld ms, seed %u", install_ms, seed);
    QRandomGenerator random(seed);
    // Killed exactly at the check points after the download (9) and after the backup and the
    // new original (13), then a moment after the download, where it keeps the new original,
    // writes its journal and replaces the archive.
    const QList<int> held { 9, 13 };
    constexpr int ROUNDS = 8;
    for (int i = 0; i < held.size() + ROUNDS; ++i) {
        QVERIFY(launcher_updated());
        const int hold_at = i < held.size() ? held[i] : -1;
        const qint64 delay = hold_at >= 0
            ? 0
            : qint64((double(i - held.size()) + random.generateDouble()) / ROUNDS
                * double(install_ms) * 0.6);
        QProcess p;
        QByteArray output;
        const QByteArray trigger
            = hold_at >= 0 ? "held " + QByteArray::number(hold_at) + '\n' : "progress 72\n";
        connect(&p, &QProcess::readyReadStandardOutput, &p, [&p, &output, delay, trigger] {
            const bool seen_before = output.contains(trigger);
            // A Windows child ends its lines with CR LF.
            output += p.readAllStandardOutput().replace('\r', QByteArray());
            if (!seen_before && output.contains(trigger))
                QTimer::singleShot(std::chrono::milliseconds(delay), &p, &QProcess::kill);
        });
        QVERIFY(start(p, false, hold_at));
        QVERIFY(QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 120000));
        // A held run ends only by the kill.
        if (hold_at >= 0)
            QVERIFY2(output.contains(trigger), output.constData());

        const QString where = hold_at >= 0
            ? QStringLiteral("install after a launcher update killed at its check point %1")
                  .arg(hold_at)
            : QStringLiteral("install after a launcher update killed %1 ms after its download")
                  .arg(delay);
        const QByteArray now = sha256_of_file(install.asar);
        QVERIFY2(now == hash_new_own || now == hash_build,
            qPrintable(where + QStringLiteral(": app.asar is neither archive")));
        const LauncherFolder::Status status = folder.status();
        QVERIFY2(status.state != FolderState::unknown, qPrintable(where + status.reason));
        QVERIFY2(
            status.original_sha256.toLatin1() == sha256_of_file(folder.original_path()).toHex(),
            qPrintable(where + QStringLiteral(": the record names another original")));
        // And restore gives the launcher its new archive back.
        if (now == hash_build)
            QVERIFY2(whole_run(true), qPrintable(where + QStringLiteral(": restore failed")));
        QCOMPARE(sha256_of_file(install.asar), hash_new_own);
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("JOV_INSTALL_DRIVER"))
        return run_driver();
    TestInstallCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_install_crash.moc"

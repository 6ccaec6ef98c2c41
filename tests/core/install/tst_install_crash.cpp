// Installs of a large archive killed (SIGKILL) at moments spread over a whole run: afterwards
// app.asar is always the previous build or the new one, byte for byte, never a mix or a part;
// the kept original is always the launcher's own archive, and the state the next run reads
// names the build that is really in place.
//
// The installing process is this same program started again in driver mode, so the test needs
// no second executable.
#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"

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

#include <cstdio>

using namespace jov;
using namespace jov::test;

namespace {

constexpr qint64 BUILD_SIZE = 32 * 1048576;
constexpr int KILLS = 40;

// Driver mode: one installation of JOV_DRIVER_URL into JOV_DRIVER_ASAR, on a worker thread as
// the installation page runs it. Every progress value goes to stdout at once.
int run_driver()
{
    const QString asar = qEnvironmentVariable("JOV_DRIVER_ASAR");
    const QString url = qEnvironmentVariable("JOV_DRIVER_URL");
    auto* worker = new InstallWorker(asar, url, QStringLiteral("crash"), false);
    QThread thread;
    worker->moveToThread(&thread);
    int code = 2;
    QObject::connect(&thread, &QThread::started, worker, &InstallWorker::run);
    // The driver runs a QCoreApplication: qApp would claim it is a QApplication.
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(worker, &InstallWorker::progress, app, [](int p) {
        std::printf("progress %d\n", p);
        std::fflush(stdout);
    });
    QObject::connect(worker, &InstallWorker::finished, app, [&code](bool ok, const QString&) {
        code = ok ? 0 : 1;
        QCoreApplication::quit();
    });
    QObject::connect(worker, &InstallWorker::finished, &thread, &QThread::quit);
    thread.start();
    QCoreApplication::exec();
    thread.quit(); // its own quit may still be queued behind the one that ended exec()
    thread.wait();
    delete worker;
    return code;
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

QByteArray sha256_of_pattern(qint64 offset, qint64 size)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (qint64 at = 0; at < size; at += 1048576)
        h.addData(pattern_bytes(offset + at, std::min<qint64>(1048576, size - at)));
    return h.result();
}

} // namespace

class TestInstallCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_installs_leave_a_whole_archive();
};

void TestInstallCrash::killed_installs_leave_a_whole_archive()
{
    LoopbackServer server;
    QVERIFY(server.start());
    // Two builds that differ everywhere, served in turn, so every run really changes the archive.
    Route a = Route::ok(Body::pattern(BUILD_SIZE));
    a.piece_size = 256 * 1024;
    server.set_route(QStringLiteral("/a.asar"), a);
    Route b = a;
    b.body.read = [](qint64 offset, qint64 length) { return pattern_bytes(offset + 7, length); };
    server.set_route(QStringLiteral("/b.asar"), b);
    const QByteArray hash_a = sha256_of_pattern(0, BUILD_SIZE);
    const QByteArray hash_b = sha256_of_pattern(7, BUILD_SIZE);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"));
    QVERIFY(!install.asar.isEmpty());
    QTemporaryDir appdata;

    auto start_driver = [&](QProcess& p, const QString& route) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("JOV_INSTALL_DRIVER"), QStringLiteral("1"));
        env.insert(QStringLiteral("JOV_DRIVER_ASAR"), install.asar);
        env.insert(QStringLiteral("JOV_DRIVER_URL"), server.url(route).toString());
        env.insert(QStringLiteral("APPDATA"), appdata.path());
        p.setProcessEnvironment(env);
        p.setProgram(QCoreApplication::applicationFilePath());
        p.start();
        // Generous: a program starting under Wine while its prefix is busy can take seconds.
        return p.waitForStarted(30000);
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
            ? qint64((i / 3 + random.generateDouble()) / (KILLS / 3 + 1) * whole_run_ms * 1.2)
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
    for (const QString& where : { install.resources, folder.backups() })
        QCOMPARE(
            QDir(where).entryList({ QStringLiteral("*.jov.tmp.*") }, QDir::Files | QDir::Hidden),
            QStringList());
    QCOMPARE(sha256_of_file(folder.original_path()), launcher_own);
    QVERIFY(!folder.status().pending);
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

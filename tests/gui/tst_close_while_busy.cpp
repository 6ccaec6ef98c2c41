// Closing the wizard while a worker thread is busy: during the stalled version check, during a
// stalled Refresh and during a stalled download, by Escape and by the window's close. The
// program must end by itself with exit code 0, and the launcher's archive must stay as it was.
//
// The wizard runs as installer's main() runs it, in this same program started again in child
// mode; the parent serves the manifest and the build and tells the child on its standard input
// when to close.
#include "core/install/elevation.h"
#include "core/install/run_lock.h"
#include "core/launcher/process_check.h"
#include "gui/installer_wizard.h"
#include "gui/startup.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace jov;
using namespace jov::test;

namespace {

const char CHILD_ARG[] = "--close-while-busy-child";
const QString MANIFEST_PATH_ON_SERVER = QStringLiteral("/v2/content/manifest.json");
const QString BUILD_PATH = QStringLiteral("/build.asar");

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Child: goes from the version check to the build page, the way a user would.
bool walk_to_build_page(InstallerWizard& wizard, const QString& install_root)
{
    if (!QTest::qWaitFor([&] { return !wizard.testAttribute(Qt::WA_DontShowOnScreen); }, 20000))
        return false;
    wizard.next();
    auto* path_edit = wizard.currentPage()->findChild<QLineEdit*>();
    if (wizard.currentId() != PATH_PAGE_ID || !path_edit)
        return false;
    path_edit->setText(install_root);
    if (!QTest::qWaitFor([&] { return wizard.currentPage()->isComplete(); }, 10000))
        return false;
    wizard.next();
    return wizard.currentId() == BUILD_SELECT_PAGE_ID;
}

void run_command(InstallerWizard& wizard, const QString& command)
{
    if (command == QLatin1String("escape"))
        QTest::keyClick(&wizard, Qt::Key_Escape);
    else if (command == QLatin1String("window"))
        wizard.close();
    else if (command == QLatin1String("refresh"))
        wizard.button(QWizard::CancelButton)->click(); // reads "Refresh" on the build page
}

int run_child(int argc, char** argv)
{
    QApplication app(argc, argv);
    set_process_running_override([](const QString&) { return false; });

    InstallerWizard wizard;
    prepare_wizard_start(wizard, QCoreApplication::arguments().mid(2));
    wizard.setFixedSize(800, 550);
    wizard.show();

    // Every box is answered with its default button, as a user clicking OK would; the
    // question before stopping a download is answered Yes, as the user asked to close.
    QTimer boxes;
    boxes.setInterval(20);
    QObject::connect(&boxes, &QTimer::timeout, &wizard, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        }
    });
    boxes.start();

    std::thread reader([&wizard] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line);
            QMetaObject::invokeMethod(
                &wizard, [&wizard, command] { run_command(wizard, command); },
                Qt::QueuedConnection);
        }
    });

    if (qEnvironmentVariable("JOV_CLOSE_SCENARIO") == QLatin1String("refresh")) {
        say(walk_to_build_page(wizard, qEnvironmentVariable("JOV_CLOSE_INSTALL_ROOT"))
                ? "build page"
                : "lost");
    }
    const int code = QApplication::exec();
    reader.join(); // the parent closes our input once it has said everything
    return code;
}

// Parent: waits for `line` on the child's output; `seen` keeps what came instead.
bool wait_for_line(QProcess& child, const QByteArray& line, int timeout_ms, QByteArray& seen)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        child.waitForReadyRead(100);
        seen += child.readAllStandardOutput();
        // A Windows child ends its lines with CR LF.
        for (const QByteArray& got : seen.split('\n')) {
            if (got.trimmed() == line)
                return true;
        }
        if (child.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

QStringList files_below(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class TestCloseWhileBusy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void close_while_busy_data();
    void close_while_busy();
};

void TestCloseWhileBusy::close_while_busy_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("how");
    for (const char* scenario : { "version check", "refresh", "download" }) {
        for (const char* how : { "escape", "window" })
            QTest::addRow("%s, %s", scenario, how)
                << QString::fromLatin1(scenario) << QString::fromLatin1(how);
    }
}

void TestCloseWhileBusy::close_while_busy()
{
    QFETCH(QString, scenario);
    QFETCH(QString, how);

    LoopbackServer server;
    QVERIFY(server.start());
    const QByteArray manifest = QStringLiteral(R"({"installer_version": ["2.0.7"],
  "projects": [{"id": "jov-stable", "name": "JOV Launcher Mod", "project_active": true,
    "versions": [{"active": true, "mod_version": "1.0.0", "download_url": "%1"}]}]})")
                                    .arg(server.url(BUILD_PATH).toString())
                                    .toUtf8();
    Route stalled_manifest = Route::ok(QByteArray());
    stalled_manifest.stall_before_headers = true;
    server.set_route(MANIFEST_PATH_ON_SERVER,
        scenario == QLatin1String("version check") ? stalled_manifest : Route::ok(manifest));
    Route build = Route::ok(Body::pattern(8 * 1048576));
    build.pause_at = 256 * 1024;
    server.set_route(BUILD_PATH, build);
    QSignalSpy paused(&server, &LoopbackServer::paused);

    FakeLauncherDir dir;
    const FakeInstall inst = dir.install(QStringLiteral("RSI Launcher"));
    QVERIFY(!inst.asar.isEmpty());
    QTemporaryDir temp;
    QVERIFY(temp.isValid());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JOV_MANIFEST_URL"), server.url(MANIFEST_PATH_ON_SERVER).toString());
    env.insert(QStringLiteral("TEMP"), temp.path());
    env.insert(QStringLiteral("APPDATA"), temp.path());
    env.insert(QStringLiteral("JOV_CLOSE_SCENARIO"), scenario);
    env.insert(QStringLiteral("JOV_CLOSE_INSTALL_ROOT"), native(inst.root));
    QStringList args { QString::fromLatin1(CHILD_ARG) };
    if (scenario == QLatin1String("download")) {
        // The elevated restart's way in: straight to the installation page.
        qputenv("TEMP", temp.path().toUtf8());
        QVERIFY(save_elevation_resume_state(
            nlohmann::json { { "asar_path", native(inst.asar).toStdString() },
                { "download_url", server.url(BUILD_PATH).toString().toStdString() },
                { "build_id", "jov-stable:1.0.0" }, { "mod_version", "1.0.0" },
                { "project_name", "JOV Launcher Mod" }, { "auto_update", false } }));
        args << ELEVATION_RESUME_ARG;
    }

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    QVERIFY(child.waitForStarted(60000));
    auto tell = [&child](const char* line) {
        child.write(line);
        child.write("\n");
        child.waitForBytesWritten(5000);
    };

    if (scenario == QLatin1String("version check")) {
        QTRY_COMPARE_WITH_TIMEOUT(server.request_count(MANIFEST_PATH_ON_SERVER), 1, 20000);
    } else if (scenario == QLatin1String("refresh")) {
        QByteArray seen;
        QVERIFY2(wait_for_line(child, "build page", 30000, seen), seen.constData());
        QCOMPARE(server.request_count(MANIFEST_PATH_ON_SERVER), 1);
        server.set_route(MANIFEST_PATH_ON_SERVER, stalled_manifest);
        tell("refresh");
        QTRY_COMPARE_WITH_TIMEOUT(server.request_count(MANIFEST_PATH_ON_SERVER), 2, 20000);
    } else {
        QVERIFY(paused.wait(20000));
    }

    tell(qPrintable(how));
    child.closeWriteChannel();
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    QVERIFY2(ended, "the program did not end after its window was closed");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    QFile asar(inst.asar);
    QVERIFY(asar.open(QIODevice::ReadOnly));
    QCOMPARE(asar.readAll(), FAKE_ASAR_CONTENT);
    // Nothing else is left beside it but the lock file of the run.
    QStringList left = files_below(inst.resources);
    left.removeAll(QStringLiteral("jov-installer.lock"));
    QCOMPARE(left, QStringList { QStringLiteral("app.asar") });
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], CHILD_ARG) == 0)
        return run_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestCloseWhileBusy test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_close_while_busy.moc"

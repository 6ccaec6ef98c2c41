// Closing the wizard while a worker thread is busy: during the stalled version check, during a
// stalled Refresh, during a stalled download, and in the middle of each long file step of an
// installation (hashing app.asar, the backup copy where no link can be made, the replace retried
// while app.asar is held, the backup put back after "Abort installation" and the kept original
// put back by "Restore original"), by Escape and by the window's close. The program must end by
// itself with exit code 0, app.asar must be whole (the launcher's own bytes in every case here),
// and beside it only what the run's ending leaves.
//
// The wizard runs as installer's main() runs it, in this same program started again in child
// mode; the parent serves the manifest and the build and tells the child on its standard input
// when to close. In a file step the child holds the step at its first piece through the file
// probe until the close has been dealt with on the window's thread, and says so on its output.
#include "core/install/elevation.h"
#include "core/install/launcher_folder.h"
#include "core/install/run_lock.h"
#include "core/install/sha256_digest.h"
#include "core/launcher/process_check.h"
#include "gui/installer_wizard.h"
#include "gui/startup.h"
#include "platform/files/file_ops.h"
#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {

const char CHILD_ARG[] = "--close-while-busy-child";
const QString MANIFEST_PATH_ON_SERVER = QStringLiteral("/v2/content/manifest.json");
const QString BUILD_PATH = QStringLiteral("/build.asar");
const QString UPDATER_PATH = QStringLiteral("/jov-updater.exe");
const QByteArray IN_STEP_LINE = "in step";

// The scenarios that run an installation from the elevated restart's way in.
bool installs(const QString& scenario)
{
    return scenario != QLatin1String("version check") && scenario != QLatin1String("refresh")
        && scenario != QLatin1String("restore original");
}

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Child: the file step to hold, and whether the close command has been dealt with.
std::atomic<int> held_probe { -1 };
std::atomic_bool links_fail { false };
std::atomic_bool target_held { false };
std::atomic_bool announced { false };
std::atomic_bool close_handled { false };
// Calls at the held place once the close was dealt with: a step that looks at the stop request
// before each piece or attempt makes none.
std::atomic_int calls_after_close { 0 };

bool is_archive(const std::string& path)
{
    const std::string name = "app.asar";
    return path.size() > name.size()
        && path.compare(path.size() - name.size(), name.size(), name) == 0
        && (path[path.size() - name.size() - 1] == '/'
            || path[path.size() - name.size() - 1] == '\\');
}

bool probe(platform::FileProbe where, const std::string& path)
{
    using platform::FileProbe;
    const bool holds_target = where == FileProbe::replace && target_held && is_archive(path);
    const bool held_place
        = int(where) == held_probe && (where == FileProbe::copy_piece || is_archive(path));
    if (held_place && close_handled)
        ++calls_after_close;
    if (held_place && !announced.exchange(true)) {
        say(IN_STEP_LINE.constData());
        // Until the window's thread has dealt with the close; a step that goes on afterwards
        // without looking at the stop request shows in the ending.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!close_handled && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return (where == FileProbe::hard_link && links_fail) || holds_target;
}

void hold_file_step(const QString& scenario)
{
    using platform::FileProbe;
    if (scenario == QLatin1String("digest"))
        held_probe = int(FileProbe::hash_piece);
    else if (scenario == QLatin1String("backup copy"))
        held_probe = int(FileProbe::copy_piece);
    else if (scenario == QLatin1String("replace retry"))
        held_probe = int(FileProbe::replace);
    else if (scenario == QLatin1String("restore backup")
        || scenario == QLatin1String("restore original"))
        held_probe = int(FileProbe::copy_piece);
    links_fail = scenario == QLatin1String("backup copy");
    target_held = scenario == QLatin1String("replace retry");
    if (held_probe >= 0)
        platform::set_file_probe_hook(&probe);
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
    if (command != QLatin1String("refresh"))
        close_handled = true;
}

int run_child(int argc, char** argv)
{
    QApplication app(argc, argv);
    set_process_running_override([](const QString&) { return false; });
    hold_file_step(qEnvironmentVariable("JOV_CLOSE_SCENARIO"));

    InstallerWizard wizard;
    prepare_wizard_start(wizard, QCoreApplication::arguments().mid(2));
    // As the installer's main() does: SIGTERM and SIGHUP end the run at a safe point.
    end_on_interrupt_requests(wizard);
    QObject::connect(&wizard, &InstallerWizard::ending_on_request, [] { close_handled = true; });
    wizard.setFixedSize(800, 550);
    wizard.show();

    // Every box is answered with its default button, as a user clicking OK would; the
    // question before stopping a download is answered Yes, as the user asked to close, and the
    // one after a failed updater download with "Abort installation".
    QTimer boxes;
    boxes.setInterval(20);
    QObject::connect(&boxes, &QTimer::timeout, &wizard, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            QAbstractButton* answer = box->button(QMessageBox::Yes);
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QLatin1String("Abort installation"))
                    answer = b;
            }
            if (answer)
                answer->click();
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

    const QString scenario = qEnvironmentVariable("JOV_CLOSE_SCENARIO");
    if (scenario == QLatin1String("refresh")) {
        say(walk_to_build_page(wizard, qEnvironmentVariable("JOV_CLOSE_INSTALL_ROOT"))
                ? "build page"
                : "lost");
    } else if (scenario == QLatin1String("restore original")) {
        // The build page offers the restore once it has read what is installed.
        auto* restore = wizard.findChild<QPushButton*>(QStringLiteral("restore_btn"));
        if (!walk_to_build_page(wizard, qEnvironmentVariable("JOV_CLOSE_INSTALL_ROOT")) || !restore
            || !QTest::qWaitFor([&] { return restore->isEnabled(); }, 20000))
            say("lost");
        else
            restore->click();
    }
    const int code = QApplication::exec();
    // How the installation page ended, for the parent to check.
    const QWizardPage* install = wizard.page(INSTALL_PAGE_ID);
    const auto* log = install->findChild<QPlainTextEdit*>(QStringLiteral("log_box"));
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::printf("title: %s\nlast log line: %s\ncalls after the close: %d\n",
        qPrintable(install->title()), qPrintable(lines.isEmpty() ? QString() : lines.last()),
        calls_after_close.load());
    std::fflush(stdout);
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

// The value of the line "`key`: value" in `output`; empty when there is none.
QString line_value(const QByteArray& output, const QByteArray& key)
{
    for (const QByteArray& line : output.split('\n')) {
        const QByteArray got = line.trimmed();
        if (got.startsWith(key + ": "))
            return QString::fromUtf8(got.mid(key.size() + 2));
    }
    return {};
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
    // The install page's title when the program has ended (empty: the page was not reached).
    QTest::addColumn<QString>("title");
    // The last line of its log (empty: not checked).
    QTest::addColumn<QString>("last_log_line");
    // Patterns of every file below resources/ but app.asar and the run's lock file.
    QTest::addColumn<QStringList>("left");
    // Whether the held step ends at its next look at the stop request.
    QTest::addColumn<bool>("stops");

    const QString canceled = QStringLiteral("Installation canceled");
    const QString record = QStringLiteral("jov_backups/jov-installed\\.json");
    // A stop once the backup is made keeps it and the launcher's own archive as the original,
    // and the record of a folder that holds no build yet.
    const QStringList kept { QStringLiteral("jov_backups/original\\.app\\.asar"),
        QStringLiteral("jov_backups/rsi\\.launcher\\.backup\\.\\d{8}_\\d{6}") };
    const struct {
        const char* scenario;
        QString title;
        QString last_log_line;
        QStringList left;
        bool stops = true;
    } rows[] = {
        { "version check", {}, {}, {} },
        { "refresh", {}, {}, {} },
        { "download", canceled, {}, {} },
        // The digest of app.asar, read beside the download: the record names a build of the
        // archive's size but of another time, so the run needs it before the backup.
        { "digest", canceled, {}, { record } },
        { "backup copy", canceled, {}, {} },
        // The record goes back to a folder without a build, and keeps the original's digest.
        { "replace retry", canceled, {}, kept + QStringList { record } },
        // The updater's download fails after app.asar was replaced; "Abort installation" puts
        // the backup back. That copy is not stopped halfway: the program ends once it is done.
        { "restore backup", QStringLiteral("Installation aborted"),
            QStringLiteral("The previous app.asar is back in place."),
            kept + QStringList { record }, false },
        // "Restore original" on the build page: the same kind of copy, the same wait.
        { "restore original", QStringLiteral("Original restored"), {},
            { QStringLiteral("jov_backups/original\\.app\\.asar"), record }, false },
    };
    // "signal": the system asks the program to end (SIGTERM), as a log-out or a task manager
    // does; no box is answered then.
#ifdef Q_OS_WIN
    const std::initializer_list<const char*> hows { "escape", "window" };
#else
    const std::initializer_list<const char*> hows { "escape", "window", "signal" };
#endif
    for (const auto& row : rows) {
        for (const char* how : hows)
            QTest::addRow("%s, %s", row.scenario, how)
                << QString::fromLatin1(row.scenario) << QString::fromLatin1(how) << row.title
                << row.last_log_line << row.left << row.stops;
    }
}

void TestCloseWhileBusy::close_while_busy()
{
    QFETCH(QString, scenario);
    QFETCH(QString, how);
    QFETCH(QString, title);
    QFETCH(QString, last_log_line);
    QFETCH(QStringList, left);
    QFETCH(bool, stops);

    LoopbackServer server;
    QVERIFY(server.start());
    const bool with_updater = scenario == QLatin1String("restore backup");
    const QString updater_url = with_updater ? server.url(UPDATER_PATH).toString() : QString();
    const QByteArray manifest
        = QStringLiteral(R"({"installer_version": ["2.0.7"],%2
  "projects": [{"id": "jov-stable", "name": "JOV Launcher Mod", "project_active": true,
    "versions": [{"active": true, "mod_version": "1.0.0", "download_url": "%1"}]}]})")
              .arg(server.url(BUILD_PATH).toString(),
                  with_updater ? QStringLiteral(R"( "updater": {"url": "%1"},)").arg(updater_url)
                               : QString())
              .toUtf8();
    Route stalled_manifest = Route::ok(QByteArray());
    stalled_manifest.stall_before_headers = true;
    server.set_route(MANIFEST_PATH_ON_SERVER,
        scenario == QLatin1String("version check") ? stalled_manifest : Route::ok(manifest));
    // The download is held in the middle; the file steps get the whole build at once.
    Route build
        = Route::ok(archive_body(scenario == QLatin1String("download") ? 8 * 1048576 : 1048576));
    if (scenario == QLatin1String("download"))
        build.pause_at = 256 * 1024;
    server.set_route(BUILD_PATH, build);
    server.set_route(UPDATER_PATH, Route::status_only(404));
    QSignalSpy paused(&server, &LoopbackServer::paused);

    FakeLauncherDir dir;
    const FakeInstall inst = dir.install(QStringLiteral("RSI Launcher"));
    QVERIFY(!inst.asar.isEmpty());
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString record_path = inst.resources + QStringLiteral("/jov_backups/jov-installed.json");
    const QByteArray record = QByteArrayLiteral(R"({"project_id": "jov-stable", "build_id": )"
                                                R"("jov-stable:0.9.0", "sha256": ")")
        + QByteArray(64, '0') + QByteArrayLiteral(R"(", "size": )")
        + QByteArray::number(FAKE_ASAR_CONTENT.size())
        + QByteArrayLiteral(R"(, "archive_mtime": "2001-01-01T00:00:00.000Z"})");
    if (scenario == QLatin1String("digest"))
        QVERIFY(!make_file(record_path, record).isEmpty());
    if (scenario == QLatin1String("restore original")) {
        // A build installed over the launcher's own archive, which is kept as the original.
        const QString original = inst.resources + QStringLiteral("/jov_backups/original.app.asar");
        QVERIFY(!make_file(inst.asar, asar_of("mod build 1.0.0\n")).isEmpty());
        QVERIFY(!make_file(original, FAKE_ASAR_CONTENT).isEmpty());
        const nlohmann::json installed { { "project_id", "jov-stable" },
            { "build_id", "jov-stable:1.0.0" }, { "sha256", file_sha256(inst.asar).toStdString() },
            { "size", QFileInfo(inst.asar).size() },
            { "archive_mtime", record_time(QFileInfo(inst.asar).lastModified()).toStdString() },
            { "original_name", "original.app.asar" },
            { "original_sha256", file_sha256(original).toStdString() } };
        QVERIFY(!make_file(record_path, QByteArray::fromStdString(installed.dump())).isEmpty());
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JOV_MANIFEST_URL"), server.url(MANIFEST_PATH_ON_SERVER).toString());
    env.insert(QStringLiteral("TEMP"), temp.path());
    env.insert(QStringLiteral("APPDATA"), temp.path());
    env.insert(QStringLiteral("JOV_CLOSE_SCENARIO"), scenario);
    env.insert(QStringLiteral("JOV_CLOSE_INSTALL_ROOT"), native(inst.root));
    QStringList args { QString::fromLatin1(CHILD_ARG) };
    if (installs(scenario)) {
        // The elevated restart's way in: straight to the installation page.
        qputenv("TEMP", temp.path().toUtf8());
        QVERIFY(save_elevation_resume_state(
            nlohmann::json { { "asar_path", native(inst.asar).toStdString() },
                { "download_url", server.url(BUILD_PATH).toString().toStdString() },
                { "build_id", "jov-stable:1.0.0" }, { "mod_version", "1.0.0" },
                { "project_name", "JOV Launcher Mod" }, { "auto_update", with_updater },
                { "updater_url", updater_url.toStdString() } }));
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

    QByteArray seen;
    if (scenario == QLatin1String("version check")) {
        QTRY_COMPARE_WITH_TIMEOUT(server.request_count(MANIFEST_PATH_ON_SERVER), 1, 20000);
    } else if (scenario == QLatin1String("refresh")) {
        QVERIFY2(wait_for_line(child, "build page", 30000, seen), seen.constData());
        QCOMPARE(server.request_count(MANIFEST_PATH_ON_SERVER), 1);
        server.set_route(MANIFEST_PATH_ON_SERVER, stalled_manifest);
        tell("refresh");
        QTRY_COMPARE_WITH_TIMEOUT(server.request_count(MANIFEST_PATH_ON_SERVER), 2, 20000);
    } else if (scenario == QLatin1String("download")) {
        QVERIFY(paused.wait(20000));
    } else {
        QVERIFY2(wait_for_line(child, IN_STEP_LINE, 30000, seen), seen.constData());
    }

#ifndef Q_OS_WIN
    if (how == QLatin1String("signal"))
        QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
    else
#endif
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
    seen += child.readAllStandardOutput();
    if (!title.isEmpty())
        QCOMPARE(line_value(seen, "title"), title);
    if (!last_log_line.isEmpty())
        QCOMPARE(line_value(seen, "last log line"), last_log_line);
    if (installs(scenario) && scenario != QLatin1String("download") && stops)
        QCOMPARE(line_value(seen, "calls after the close"), QStringLiteral("0"));

    QFile asar(inst.asar);
    QVERIFY(asar.open(QIODevice::ReadOnly));
    QCOMPARE(asar.readAll(), FAKE_ASAR_CONTENT);
    if (scenario == QLatin1String("digest")) {
        QFile kept_record(record_path);
        QVERIFY(kept_record.open(QIODevice::ReadOnly));
        QCOMPARE(kept_record.readAll(), record);
    }
    // Nothing else is left beside it but what the ending keeps and the lock file of the run.
    QStringList found = files_below(inst.resources);
    found.removeAll(QStringLiteral("jov-installer.lock"));
    QVERIFY2(found.removeAll(QStringLiteral("app.asar")) == 1, qPrintable(found.join(u' ')));
    QVERIFY2(found.size() == left.size(), qPrintable(found.join(u' ')));
    for (const QString& pattern : std::as_const(left)) {
        const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
        QVERIFY2(found.filter(whole).size() == 1,
            qPrintable(QStringLiteral("%1 among %2").arg(pattern, found.join(u' '))));
    }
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

// The install worker against a real loopback server and real files: what every ending leaves
// behind, where stop requests take effect, progress, logs, and the failures of a download.
#include "core/catalogue/build_catalogue.h"
#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"
#include "core/install/restore.h"
#include "core/launcher/process_check.h"

#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {

// These texts are compared whole with the message of `finished`, line breaks included. A change of
// a single character in the worker's wording therefore fails each test that expects it, and has to
// be repeated here.
const QString CANCELED = QStringLiteral("Installation canceled.");
const QString GENERIC = QStringLiteral(
    "Installation failed due to an unexpected error.\nPlease try again.\nIf the problem persists, "
    "please copy the installation log and send it to the developer.");
const QString SUCCESS = QStringLiteral("Installation completed successfully!");
// The two texts belong to two different process checks. STILL_RUNNING is the answer of the first
// check, before anything is logged or asked for; STARTED_AGAIN is the answer of the second one,
// made after the backup and just before the replacement.
const QString STILL_RUNNING
    = QStringLiteral("RSI Launcher is still running. Please close it completely and try again.");
const QString STARTED_AGAIN
    = QStringLiteral("RSI Launcher was started again. Please close it and install again.");
// Refused and failed are told apart by the cause. A write-protected app.asar, or a backups folder
// that takes no writes, gives the refused text; a temp archive that has vanished when it should be
// renamed gives the failed text.
const QString REPLACE_REFUSED = QStringLiteral(
    "Could not replace app.asar.\nIt looks like the file is locked or you do not have "
    "permission.\nPlease close 'RSI Launcher.exe' completely and try again.");
const QString REPLACE_FAILED = QStringLiteral(
    "An unexpected error occurred while replacing app.asar.\nPlease make sure the file is not "
    "write-protected and try again.");
// The four updater texts go with Ending::updater: by then app.asar is already the new build, so
// these runs end with ok false and yet a replaced archive, a cleared flag and a finished backup.
const QString UPDATER_DOWNLOAD = QStringLiteral(
    "Could not download the updater (jov-updater.exe).\nPlease check your internet connection "
    "and try again.\nIf this keeps happening, please report that the error happened while "
    "downloading the updater.");
const QString UPDATER_CANCELED = QStringLiteral(
    "Installation canceled during the updater download.\nThe mod build is installed; the updater "
    "(jov-updater.exe) is not.");
const QString UPDATER_REFUSED = QStringLiteral(
    "Could not install the updater (jov-updater.exe).\nPlease make sure the folder is writable "
    "and 'RSI Launcher.exe' is closed, then try again.");
const QString UPDATER_FAILED = QStringLiteral(
    "An unexpected error occurred while installing the updater (jov-updater.exe).\nPlease try "
    "again and, if the problem persists, report that it failed while installing the updater.");

// One of these two lines is logged for each finished backup. A link needs the backups folder on
// the same file system as app.asar, so the tests get the copy by mounting a tmpfs on that folder.
const QString BACKUP_BY_LINK
    = QStringLiteral("Backup kept as a hard link to the current app.asar (nothing copied).");
const QString BACKUP_BY_COPY
    = QStringLiteral("Backup copied (no hard link possible here) and flushed to disk.");

// A small tmpfs mounted on `folder` for the life of the object, where the system lets this
// process mount one (root in the test container); tests that need it skip otherwise.
class TmpfsMount {
public:
    // Mounting hides whatever the folder held, so a test has to make its files again afterwards. A
    // mount program that is absent, refused or slower than 60 seconds leaves mounted() false
    // instead of failing, and the test decides to skip.
    TmpfsMount(const QString& folder, qint64 bytes)
        : _folder(folder)
    {
        QProcess p;
        p.start(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), folder });
        _mounted = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() == 0;
    }
    // The lazy unmount takes the folder out of the tree even if something still has a file open
    // there. Tests hold the object as a local, so it goes before cleanup() deletes the launcher
    // folder beneath it; declared ahead of the WorkerRun, it also outlives the worker's thread.
    ~TmpfsMount()
    {
        if (_mounted)
            QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), _folder });
    }
    bool mounted() const { return _mounted; }
    // Call this after the files a test needs have been written, since nothing can be created on
    // the mount from then on. It stops root as well, which permission bits do not. False means
    // that there was no mount or that the command did not end with 0.
    bool remount_read_only()
    {
        return _mounted
            && QProcess::execute(QStringLiteral("mount"),
                   { QStringLiteral("-o"), QStringLiteral("remount,ro"), _folder })
            == 0;
    }

private:
    QString _folder;
    bool _mounted = false;
};

// Logged when the download passed the archive check.
const QString WHOLE_ARCHIVE = QStringLiteral("The build is a whole app.asar archive.");
// What init() puts in place as app.asar before each test. Nearly every check of an untouched
// archive, a finished backup or a kept original is a comparison with these bytes, so they must
// differ from every build the server sends.
const QByteArray PREVIOUS = asar_of("previous build of app.asar\n");
const QByteArray EARLIER_BACKUP = asar_of("backup made by an earlier run\n");
// The stamp lies years back, so the backup of a run, named after the time of that run, cannot meet
// this name. Its presence or absence afterwards shows whether the run cleared the older backups.
const QString EARLIER_BACKUP_NAME = QStringLiteral("rsi.launcher.backup.20200101_000000");
// Marker contents for the updater and its sidecar. They are never what a run would write, so
// finding them unchanged proves that the updater step did not reach these files.
const QByteArray OLD_UPDATER = QByteArrayLiteral("MZ old updater\n");
const QByteArray OLD_SIDECAR = QByteArrayLiteral("old sidecar");

// Five whole pieces of 262144 bytes and a short sixth, 1315041 bytes together, so that a download
// passes several piece limits and ends on an uneven one. The size is also chosen against the
// mounts: it is more than the 1 MiB tmpfs of the disk space tests holds and fits easily into the 8
// MiB ones.
constexpr qint64 ARCHIVE_SIZE = 5 * 262144 + 4321;
// Cuts for every attempt a download makes, and for the requests Qt sends again by itself when
// a connection closes before it read the answer.
constexpr int MANY_CUTS = 20;
// Two whole pieces (524288 bytes) and a rest of 175713, so the updater too takes at least three
// pieces. A pause at 300000 therefore falls inside the second one.
constexpr qint64 UPDATER_SIZE = 700001;

// A file that cannot be opened reads as the text "<missing>", not as empty. A comparison with
// expected bytes then fails with a telling message, and a missing file is never taken for an empty
// one. A folder of that name reads the same way.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// One worker on a thread of its own, wired as the installation page wires it. Records what it
// reports in the order it arrives on the test's thread.
// While it exists, the system's proxy (as Linux programs read it from the environment) is the
// given one for http and https, with no exceptions.
class SystemProxyInEnvironment {
public:
    // The old values are stored before anything is changed. `no_proxy` is taken away too, because
    // an exception for loopback addresses would lead the request past the proxy under test. The
    // environment belongs to the whole process, so the object has to exist before the worker's
    // thread starts and must outlive it.
    explicit SystemProxyInEnvironment(const QUrl& proxy)
    {
        for (const char* name : { "http_proxy", "https_proxy", "no_proxy" }) {
            _before.append({ name, qgetenv(name) });
            qunsetenv(name);
        }
        qputenv("http_proxy", proxy.toString().toUtf8());
        qputenv("https_proxy", proxy.toString().toUtf8());
    }
    // qgetenv gives an empty value both for a variable that was not set and for one set to
    // nothing, so both come back as not set.
    ~SystemProxyInEnvironment()
    {
        for (const auto& [name, value] : _before) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    SystemProxyInEnvironment(const SystemProxyInEnvironment&) = delete;
    SystemProxyInEnvironment& operator=(const SystemProxyInEnvironment&) = delete;

private:
    // The names are kept as bare pointers. That holds because they come from string literals,
    // which live as long as the program.
    QList<std::pair<const char*, QByteArray>> _before;
};

// Takes over the worker it is given and deletes it, which is why callers pass `release()`. Hooks,
// details and probes have to be set before that, while the worker still belongs to the test's
// thread. Results are to be read after wait(); the worker itself stays alive until this object
// goes, so backup_path() and failure() can still be asked.
class WorkerRun : public QObject {
public:
    explicit WorkerRun(InstallWorker* w)
        : worker(w)
        , thread(new QThread)
    {
        // The move comes before the connections are used and before the thread starts. `started`
        // is emitted on the new thread, where the worker now lives, so run() executes there and
        // not on the test's thread.
        worker->moveToThread(thread);
        connect(thread, &QThread::started, worker, &InstallWorker::run);
        // The recording lambdas have this object as their context, which lives on the test's
        // thread. The worker emits from its own thread, so each report is queued and arrives while
        // the test runs its event loop; the members need no lock for that reason.
        connect(worker, &InstallWorker::progress, this, [this](int p) {
            progress.append(p);
            kinds.append(QLatin1Char('p'));
        });
        connect(worker, &InstallWorker::log, this, [this](const QString& line) {
            log.append(line);
            kinds.append(QLatin1Char('l'));
        });
        // Counted instead of just noted, so that check_ending can catch a worker that reports its
        // end twice.
        connect(worker, &InstallWorker::finished, this, [this](bool ok_, const QString& m) {
            ++finished_count;
            ok = ok_;
            message = m;
            kinds.append(QLatin1Char('f'));
        });
        // The QThread object itself lives on the test's thread, so this quit is queued there as
        // well, behind the reports sent earlier. The thread thus ends only after they were
        // delivered, and only if the test runs its event loop meanwhile, as wait() does.
        connect(worker, &InstallWorker::finished, thread, &QThread::quit);
    }
    // A failed check returns from the test at once, perhaps with the worker still busy. The thread
    // gets up to 30 seconds to leave run() and its event loop, because neither the worker nor the
    // thread object may be deleted while it is running.
    ~WorkerRun() override
    {
        thread->quit();
        thread->wait(30000);
        delete worker;
        delete thread;
    }

    void start() { thread->start(); }

    // Waits (bounded) until the thread has ended and everything it sent has arrived.
    bool wait()
    {
        // qWaitFor handles events between its looks at the condition. A plain QThread::wait() here
        // would block the queued quit, and the thread would never end.
        if (!QTest::qWaitFor([this] { return thread->isFinished(); }, 60000))
            return false;
        QCoreApplication::processEvents();
        // False also covers a thread that ended without ever reporting `finished`, so a test that
        // passes `QVERIFY(run.wait())` can rely on `ok` and `message` having been set.
        return finished_count > 0;
    }

    InstallWorker* worker;
    QThread* thread;
    QList<int> progress;
    QStringList log;
    // Three separate lists cannot show how the signals were mixed; this string can. A run stopped
    // before its first request gives something like "llllplf", and check_ending asks that the last
    // letter is the f, so that no log line or progress follows the end.
    QString kinds; // p, l, f in order of arrival
    int finished_count = 0;
    bool ok = false;
    QString message;
};

// Taken on the worker's thread at every progress report: which download runs, the size of its
// temp file (the worker writes a piece before it reports it) and the value.
class ProgressProbe {
public:
    // `bytes` stays -1 for a report outside a download, which cannot be confused with a temp file
    // of 0 bytes. The phase is empty exactly when no single temp file could be found for the
    // value.
    struct Report {
        QString phase; // "archive", "updater", or empty outside the downloads
        qint64 bytes = -1;
        int value = 0;
    };

    // Has to be called before the worker goes into a WorkerRun. The connections are direct, so the
    // lambdas run on the worker's thread in the middle of the emission, when the file on disk
    // still has the size that belongs to the value. The connections share ownership of the probe,
    // so it lives as long as the worker needs it.
    static std::shared_ptr<ProgressProbe> attach(InstallWorker* w, const QString& folder)
    {
        auto probe = std::make_shared<ProgressProbe>();
        QObject::connect(
            w, &InstallWorker::log, w,
            [probe](const QString& line) {
                // The phase follows the log: two known lines open one, every other line closes it.
                // "Download finished." therefore separates the archive's values from the later
                // fixed ones such as 72, and a line about a lost connection ends the phase as
                // well.
                QMutexLocker lock(&probe->_mutex);
                if (line == QStringLiteral("Starting download…"))
                    probe->_phase = QStringLiteral("archive");
                else if (line.startsWith(QStringLiteral("Updater installation is enabled")))
                    probe->_phase = QStringLiteral("updater");
                else
                    probe->_phase.clear();
            },
            Qt::DirectConnection);
        QObject::connect(
            w, &InstallWorker::progress, w,
            [probe, folder](int value) {
                QMutexLocker lock(&probe->_mutex);
                Report r { probe->_phase, -1, value };
                if (!r.phase.isEmpty()) {
                    // A name pattern and not just a prefix: the process id and the time stamp
                    // vary. Exactly one match is expected, so a second temp file of the same kind
                    // in the folder would make the probe drop the phase of its reports.
                    const QString prefix = r.phase == QLatin1String("archive")
                        ? QStringLiteral("app.asar.jov.tmp.*")
                        : QStringLiteral("jov-updater.exe.jov.tmp.*");
                    const QStringList temps = QDir(folder).entryList({ prefix }, QDir::Files);
                    // Before its temp file exists, a value belongs to no download (the 1 of
                    // "Starting download…").
                    if (temps.size() == 1)
                        r.bytes = QFileInfo(folder + QLatin1Char('/') + temps.first()).size();
                    else
                        r.phase.clear();
                }
                // Each value is kept, also those without a phase, since the stop tests count all
                // reports to see that none came after the request.
                probe->_reports.append(r);
            },
            Qt::DirectConnection);
        return probe;
    }

    // Gives a copy made under the lock, so the caller can walk through it while the worker's
    // thread goes on appending.
    QList<Report> reports() const
    {
        QMutexLocker lock(&_mutex);
        return _reports;
    }
    // Takes no lock of its own. The call to the other reports() does that, and locking here around
    // it would block for good, as a QMutex cannot be locked twice by the same thread.
    QList<Report> reports(const QString& phase) const
    {
        QList<Report> out;
        for (const Report& r : reports()) {
            if (r.phase == phase)
                out.append(r);
        }
        return out;
    }
    // -1 means either that nothing was reported yet or that the last report was outside a
    // download. Tests poll this until it equals the pause offset, which tells them that the worker
    // has written everything the server let through.
    qint64 last_bytes() const
    {
        const QList<Report> all = reports();
        return all.isEmpty() ? -1 : all.last().bytes;
    }

private:
    // Mutable so that the const readers can lock it. It guards the phase and the reports, which
    // are written on the worker's thread and read on the test's.
    mutable QMutex _mutex;
    QString _phase;
    QList<Report> _reports;
};

// The line a failure ending leaves last in the log: the cause, matched by a pattern in which
// {url} stands for the address of the failing request and {n} for a number (how much of a
// cut body arrived depends on when the client notices the close).
void check_cause(const QStringList& log, const QString& pattern, const QUrl& url = QUrl())
{
    // A failing QVERIFY leaves just this function. The test is marked as failed, but its caller
    // goes on with the next line; the same is true of check_ending.
    QVERIFY(!log.isEmpty());
    QString expected = QRegularExpression::escape(pattern);
    expected.replace(QStringLiteral("\\.\\*"), QStringLiteral(".*"));
    expected.replace(QStringLiteral("\\.\\+"), QStringLiteral(".+"));
    expected.replace(QStringLiteral("\\{n\\}"), QStringLiteral("\\d+"));
    // Replaced last, with the address escaped by itself, so nothing in an address is mistaken for
    // a placeholder. The address is compared without its query, the way the log shows it.
    expected.replace(QStringLiteral("\\{url\\}"),
        QRegularExpression::escape(url.toDisplayString(QUrl::RemoveQuery)));
    // Tied to both ends of the line, so text before "Cause: " or an extra tail after the expected
    // cause fails the match.
    const QRegularExpression re(QStringLiteral("^Cause: ") + expected + QLatin1Char('$'));
    QVERIFY2(re.match(log.last()).hasMatch(),
        qPrintable(log.last() + QStringLiteral("  !~  ") + re.pattern()));
}

} // namespace

// Every data row starts with init(), which builds a fresh launcher folder, while one plain server
// serves all of them. A test usually sets routes, makes a worker with make_worker, adds details,
// hooks or a probe, hands it to a WorkerRun, waits, and leaves the comparison of files, flag and
// backup to check_ending with the Ending it expects.
class TestInstallWorker : public QObject {
    Q_OBJECT

private:
    // Named by how far the run came, because that alone decides what must be on disk afterwards.
    // The order of the install is: first checks, download, backup, replacement, updater.
    enum class Ending {
        early, // steps 1 to 3
        before_backup, // download failure or cancel, backups folder not made
        backup_failed,
        after_backup, // steps 13 to 15
        updater, // the updater step failed or was cancelled
        success_without_updater,
        success_with_updater,
    };

    QString resources() const { return _install.resources; }
    // The record and the kept original live in this folder beside the backups, below the folder of
    // app.asar itself. A mount on resources() therefore hides the backups too.
    QString backups() const { return _install.resources + QStringLiteral("/jov_backups"); }
    QString updater() const { return _install.resources + QStringLiteral("/jov-updater.exe"); }
    QString sidecar() const { return _install.resources + QStringLiteral("/jov-updater.256"); }
    // Lies below the APPDATA folder that initTestCase sets, not in the launcher folder. It thus
    // survives from test to test unless init() removes it.
    QString flag() const
    {
        return _appdata.path() + QStringLiteral("/rsirclauncher/jov-cig-update-suppress.json");
    }
    // Looks for folders, hidden and system entries too, so a left-over of any kind is seen. Only
    // the folder of app.asar is covered; tests that care about temp files among the backups list
    // that folder themselves.
    QStringList temp_files() const
    {
        return QDir(resources())
            .entryList(
                { QStringLiteral("*.jov.tmp.*") }, QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    // The backups folder's files without the record and the kept original, which have tests
    // of their own.
    QStringList backup_files() const
    {
        // Sorted by name, so the result can be compared with a list. Sub folders are not part of
        // it, which is why the tests with folders in the way check those separately.
        QStringList files = QDir(backups()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        files.removeAll(QStringLiteral("jov-installed.json"));
        files.removeAll(QStringLiteral("original.app.asar"));
        return files;
    }

    // The worker comes back still on the test's thread and not started, so the caller can go on
    // setting it up. An empty address turns into an empty string, which the worker takes as no
    // address. The stall tests pass 400 ms as time-out in place of the 5 seconds, to end quickly.
    std::unique_ptr<InstallWorker> make_worker(const QUrl& archive, bool auto_update = false,
        const QUrl& updater_url = QUrl(),
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        auto worker = std::make_unique<InstallWorker>(_install.asar, archive.toString(),
            QStringLiteral("b-42"), auto_update, updater_url.toString(), timeout);
        // A cut transfer is asked for again at once: the pauses are the worker's business,
        // not what these tests look at.
        worker->set_retry_pause([](int) { return std::chrono::milliseconds(0); });
        return worker;
    }

    // Serves a new build and an updater on the plain server; returns their bodies.
    void serve_defaults()
    {
        // Run again before each test, because the server is shared and tests put other answers on
        // these two paths. The updater is served from the member that check_ending compares with,
        // so the two agree even after a test has replaced it.
        _http->set_route(QStringLiteral("/app.asar"), Route::ok(archive_body(ARCHIVE_SIZE)));
        _http->set_route(QStringLiteral("/updater.exe"), Route::ok(Body::bytes(_updater_body)));
    }

    void check_ending(const WorkerRun& run, Ending ending, const QByteArray& new_archive);

    std::unique_ptr<FakeLauncherDir> _dir;
    FakeInstall _install;
    QTemporaryDir _appdata;
    std::unique_ptr<LoopbackServer> _http;
    QByteArray _new_archive;
    // Set once in initTestCase, and replaced by the progress test with the body it serves. Server
    // route and final comparison both read this member, so later tests simply go on with the newer
    // bytes.
    QByteArray _updater_body;
    // Atomic because the override set in init() counts on the thread that asks, mostly the
    // worker's, while the test reads it or sets the limit from its own.
    std::atomic_int _process_checks { 0 };
    std::atomic_int _running_from_check { 1 << 30 }; // the n-th check (from 1) on says running

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void progress_mappings_data();
    void progress_mappings();
    void temp_names_and_digests_data();
    void temp_names_and_digests();

    void successful_runs_data();
    void successful_runs();
    void request_headers_and_body_as_received();
    void download_goes_through_the_system_proxy();
    void progress_with_and_without_length_data();
    void progress_with_and_without_length();

    void early_endings_data();
    void early_endings();
    void archive_download_failures_data();
    void archive_download_failures();
    void refused_addresses_write_nothing_data();
    void refused_addresses_write_nothing();
    void backups_folder_cannot_be_made();
    void backup_copy_fails();
    void refusals_before_the_replace_say_locked_data();
    void refusals_before_the_replace_say_locked();
    void old_backups_go_sub_folders_and_others_stay();
    void backup_survives_writes_in_place_data();
    void backup_survives_writes_in_place();
    void disk_full_during_download_loses_nothing();
    void not_enough_space_stops_before_writing();
    void checksums_data();
    void checksums();
    void record_and_original_over_runs();
    void record_keeps_unknown_keys_and_sets_aside_a_broken_one();
    void original_changed_during_the_download();
    void restore_brings_back_the_exact_original();
    void endings_after_the_backup_data();
    void endings_after_the_backup();
    void updater_endings_data();
    void updater_endings();
    void sidecar_failure_is_a_warning();

    void redirect_chains_data();
    void redirect_chains();
    void failure_causes_data();
    void failure_causes();
    void resume_after_cuts_data();
    void resume_after_cuts();
    void install_from_file_data();
    void install_from_file();

    void stop_requests_data();
    void stop_requests();
    void no_name_shared_with_app_asar_after_a_stop();
    void endless_body_until_stopped();
    void stale_temp_downloads_removed();
};

void TestInstallWorker::initTestCase()
{
    QVERIFY(_appdata.isValid());
    // The update-suppress flag goes below this folder.
    qputenv("APPDATA", QFile::encodeName(_appdata.path()));
    // One server for all tests. It is started once, and init() only clears its list of requests
    // and puts the default answers back.
    _http = std::make_unique<LoopbackServer>();
    QVERIFY(_http->start());
    _new_archive = archive_bytes(ARCHIVE_SIZE);
    _updater_body = pattern_bytes(1000, UPDATER_SIZE);
    // A Windows program begins with these two letters.
    _updater_body[0] = 'M';
    _updater_body[1] = 'Z';
}

// Puts down a launcher folder with history: an archive, one earlier backup, an updater and its
// sidecar. Each has marker contents, so a test can tell "left alone" from "replaced" and from
// "never there". make_file gives an empty string on failure, hence the checks.
void TestInstallWorker::init()
{
    _dir = std::make_unique<FakeLauncherDir>();
    QVERIFY(_dir->isValid());
    _install = _dir->install(QStringLiteral("RSI Launcher"), PREVIOUS);
    QVERIFY(!_install.asar.isEmpty());
    QVERIFY(
        !make_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME, EARLIER_BACKUP).isEmpty());
    QVERIFY(!make_file(updater(), OLD_UPDATER).isEmpty());
    QVERIFY(!make_file(sidecar(), OLD_SIDECAR).isEmpty());
    // The flag is outside the new folder, so one left by the test before would spoil the check
    // that a failed run writes none.
    QFile::remove(flag());
    _http->clear_requests();
    serve_defaults();
    // Count and limit are reset together: the limit is an absolute number of checks, so a count
    // carried over from another test would move the point at which the launcher seems to run.
    _process_checks = 0;
    _running_from_check = 1 << 30;
    // Stands in for the system's process list. The count goes up before the comparison: with a
    // limit of 1 the first check already says running, with 2 the first says no and the one before
    // the replacement says yes. With the default of 1 << 30 the launcher never runs.
    set_process_running_override([this](const QString& image) {
        const int n = ++_process_checks;
        return image == QLatin1String("RSI Launcher.exe") && n >= _running_from_check;
    });
}

void TestInstallWorker::cleanup()
{
    // The override holds `this`; taking it away ends the counting between tests and leaves nothing
    // pointing at this object.
    set_process_running_override({});
    // Give back write permission wherever a test took it, so the folder can go.
    QDirIterator it(_dir->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Deletes the folder with everything in it. It comes after the permissions were given back,
    // since a read-only folder does not let its entries be removed.
    _dir.reset();
}

// Compares everything a run may have touched with what the given ending allows. `new_archive`
// counts only for endings with a replaced app.asar, so the others are called with {}. Tests that
// altered the starting files, such as an archive that was removed or a folder in place of the
// updater, must check by hand or put the files back first.
void TestInstallWorker::check_ending(
    const WorkerRun& run, Ending ending, const QByteArray& new_archive)
{
    QCOMPARE(run.finished_count, 1);
    QVERIFY2(run.kinds.endsWith(QLatin1Char('f')), qPrintable(run.kinds));
    QCOMPARE(run.ok,
        ending == Ending::success_with_updater || ending == Ending::success_without_updater);

    // The updater ending counts as replaced: the updater step comes after the replacement and its
    // failure does not undo it.
    const bool replaced = ending == Ending::updater || ending == Ending::success_with_updater
        || ending == Ending::success_without_updater;
    QCOMPARE(read_file(_install.asar), replaced ? new_archive : PREVIOUS);
    // The flag goes with the replacement. A run that ended earlier must not have created it, and
    // init() made sure that it was not there.
    QCOMPARE(QFileInfo::exists(flag()), replaced);
    if (replaced) {
        const QByteArray flag_bytes = read_file(flag());
        QVERIFY2(flag_bytes.contains("\"suppressed\": false"), flag_bytes.constData());
        QVERIFY2(flag_bytes.contains("\"clearedBy\": \"jov-installer\""), flag_bytes.constData());
    }
    QCOMPARE(temp_files(), QStringList());

    // Empty means that the run never came to a backup. A value alone does not promise a file: it
    // is set as well when making the backup failed, and then names the path that was tried.
    const std::optional<QString> backup = run.worker->backup_path();
    switch (ending) {
    case Ending::early:
    case Ending::before_backup:
        QVERIFY(!backup);
        QCOMPARE(backup_files(), QStringList { EARLIER_BACKUP_NAME });
        QCOMPARE(read_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME), EARLIER_BACKUP);
        break;
    case Ending::backup_failed:
        QVERIFY(backup);
        // The earlier backup goes only once a new one is complete.
        QCOMPARE(backup_files(), QStringList { EARLIER_BACKUP_NAME });
        QCOMPARE(read_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME), EARLIER_BACKUP);
        break;
    // Covers the endings after a complete backup, from a refused replacement to full success. The
    // new backup holds the old archive byte for byte and is the one file left by backup_files(),
    // so the earlier one must be gone.
    default: {
        QVERIFY(backup);
        const QFileInfo info(*backup);
        // Compared after cleaning the path, so that a different way of writing the same folder
        // does not count.
        QCOMPARE(QDir::cleanPath(info.absolutePath()), backups());
        QVERIFY2(QRegularExpression(QStringLiteral("^rsi\\.launcher\\.backup\\.\\d{8}_\\d{6}$"))
                     .match(info.fileName())
                     .hasMatch(),
            qPrintable(info.fileName()));
        QCOMPARE(backup_files(), QStringList { info.fileName() });
        QCOMPARE(read_file(*backup), PREVIOUS);
        QVERIFY(run.log.contains(QStringLiteral("Creating backup: ") + info.fileName()));
        break;
    }
    }

    // The sidecar holds the SHA-256 of the installed updater as 64 lower-case hexadecimal digits
    // and nothing else, not even a line end.
    if (ending == Ending::success_with_updater) {
        QCOMPARE(read_file(updater()), _updater_body);
        const QByteArray hex
            = QCryptographicHash::hash(_updater_body, QCryptographicHash::Sha256).toHex();
        QCOMPARE(read_file(sidecar()), hex);
        QCOMPARE(hex.size(), 64);
    } else {
        // Holds for a failed updater step too: the old updater and its sidecar stay a matching
        // pair instead of being removed or half replaced.
        QCOMPARE(read_file(updater()), OLD_UPDATER);
        QCOMPARE(read_file(sidecar()), OLD_SIDECAR);
    }
}

// --- pure parts ----------------------------------------------------------------------------

void TestInstallWorker::progress_mappings_data()
{
    // The rows pin down four rules. The archive fills 0 to 70 in proportion, cut to whole numbers:
    // 6999 of 7000 gives 69. Without a length it gains 3 for each MiB up to 60, so 1.5 MiB gives
    // 4. The updater fills 90 to 99: 899 of 900 gives 98. Without a length it gains 1 for each MiB
    // and stops at 99.
    QTest::addColumn<bool>("is_updater");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("expected");
    const qint64 mib = 1048576;
    // A total of zero or below means that the length is unknown, and more bytes than announced
    // stop at the upper end. Both keep a wrong or absent Content-Length from dividing by zero or
    // driving the bar past its share.
    QTest::newRow("archive nothing yet") << false << qint64(0) << qint64(7000) << 0;
    QTest::newRow("archive below a seventieth") << false << qint64(99) << qint64(7000) << 0;
    QTest::newRow("archive one seventieth") << false << qint64(100) << qint64(7000) << 1;
    QTest::newRow("archive truncates") << false << qint64(6999) << qint64(7000) << 69;
    QTest::newRow("archive complete") << false << qint64(7000) << qint64(7000) << 70;
    QTest::newRow("archive more than announced") << false << qint64(9000) << qint64(7000) << 70;
    QTest::newRow("archive no length 0") << false << qint64(0) << qint64(0) << 0;
    QTest::newRow("archive no length 1 MiB") << false << mib << qint64(0) << 3;
    QTest::newRow("archive no length 1.5 MiB") << false << mib * 3 / 2 << qint64(0) << 4;
    QTest::newRow("archive no length 20 MiB") << false << 20 * mib << qint64(0) << 60;
    QTest::newRow("archive no length 1 GiB") << false << 1024 * mib << qint64(-1) << 60;
    QTest::newRow("archive negative length") << false << 2 * mib << qint64(-5) << 6;
    QTest::newRow("updater nothing yet") << true << qint64(0) << qint64(900) << 90;
    QTest::newRow("updater a ninth") << true << qint64(100) << qint64(900) << 91;
    QTest::newRow("updater almost") << true << qint64(899) << qint64(900) << 98;
    QTest::newRow("updater complete") << true << qint64(900) << qint64(900) << 99;
    QTest::newRow("updater more than announced") << true << qint64(5000) << qint64(900) << 99;
    QTest::newRow("updater no length 0") << true << qint64(0) << qint64(0) << 90;
    QTest::newRow("updater no length 1 MiB") << true << mib << qint64(0) << 91;
    QTest::newRow("updater no length 8.9 MiB") << true << mib * 89 / 10 << qint64(0) << 98;
    QTest::newRow("updater no length 9 MiB") << true << 9 * mib << qint64(0) << 99;
    QTest::newRow("updater no length 1 GiB") << true << 1024 * mib << qint64(0) << 99;
}

void TestInstallWorker::progress_mappings()
{
    QFETCH(bool, is_updater);
    QFETCH(qint64, downloaded);
    QFETCH(qint64, total);
    QFETCH(int, expected);
    // Both mappings are plain functions of two numbers, so the table tests them without a worker.
    // The download test later compares the values it receives with the same functions.
    QCOMPARE(is_updater ? updater_download_progress(downloaded, total)
                        : archive_download_progress(downloaded, total),
        expected);
}

// A temp download's process id (-1: not a temp download) and a digest's normal form.
void TestInstallWorker::temp_names_and_digests_data()
{
    // Two independent checks share the table. Rows about names leave the digest empty, which
    // normalizes to empty, and rows about digests leave the name empty, which gives no process id.
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QString>("normal");
    // Sixteen digits four times over: the 64 digits of a SHA-256.
    const QString hex = QStringLiteral("0123456789abcdef").repeated(4);
    QTest::newRow("archive temp") << QStringLiteral("app.asar.jov.tmp.4242.20200101_000000")
                                  << qint64(4242) << QString() << QString();
    QTest::newRow("updater temp") << QStringLiteral("jov-updater.exe.jov.tmp.7.20261231_235959")
                                  << qint64(7) << QString() << QString();
    // 4294967295 is the largest value a quint32 holds. The next row, one higher, must give no id
    // at all and not wrap round to 0, or the clean-up would ask about another process.
    QTest::newRow("largest process id")
        << QStringLiteral("app.asar.jov.tmp.4294967295.20200101_000000") << qint64(4294967295)
        << QString() << QString();
    QTest::newRow("process id past 32 bits")
        << QStringLiteral("app.asar.jov.tmp.4294967296.20200101_000000") << qint64(-1) << QString()
        << QString();
    QTest::newRow("eleven digits") << QStringLiteral("app.asar.jov.tmp.12345678901.20200101_000000")
                                   << qint64(-1) << QString() << QString();
    QTest::newRow("no process id") << QStringLiteral("app.asar.jov.tmp..20200101_000000")
                                   << qint64(-1) << QString() << QString();
    QTest::newRow("short stamp") << QStringLiteral("app.asar.jov.tmp.12.2020010_000000")
                                 << qint64(-1) << QString() << QString();
    QTest::newRow("stamp with a dot") << QStringLiteral("app.asar.jov.tmp.12.20200101.000000")
                                      << qint64(-1) << QString() << QString();
    QTest::newRow("trailing text") << QStringLiteral("app.asar.jov.tmp.12.20200101_000000.x")
                                   << qint64(-1) << QString() << QString();
    // U+0663 is a digit to Unicode but not an ASCII one. Code that tests for digits in general
    // would let it through.
    QTest::newRow("non-ASCII digit") << QStringLiteral("app.asar.jov.tmp.1\u0663.20200101_000000")
                                     << qint64(-1) << QString() << QString();
    QTest::newRow("other file") << QStringLiteral("app.asar.jov.tmp.notes") << qint64(-1)
                                << QString() << QString();
    // A number may follow the stamp, as several temp files of one run need different names; other
    // text in that place, like the ".x" above, makes it a foreign file.
    QTest::newRow("second temp of a run") << QStringLiteral("app.asar.jov.tmp.12.20200101_000000.3")
                                          << qint64(12) << QString() << QString();
    QTest::newRow("record temp") << QStringLiteral("jov-installed.json.jov.tmp.8.20200101_000000.0")
                                 << qint64(8) << QString() << QString();
    // Names without a time stamp, and the restore name below, must still be known, so that what an
    // interrupted earlier release left can be found.
    QTest::newRow("kept original temp, earlier release")
        << QStringLiteral("original.app.asar.jov.tmp.55") << qint64(55) << QString() << QString();
    QTest::newRow("restore temp, earlier release")
        << QStringLiteral("app.asar.jov.restore.9.20200101_000000") << qint64(9) << QString()
        << QString();
    QTest::newRow("backup temp") << QStringLiteral("rsi.launcher.backup.20200101_000000.jov.tmp.31")
                                 << qint64(31) << QString() << QString();
    // The ending alone is not enough. The part before it has to be a name the installer itself
    // uses, otherwise files of other programs would count as its temp files.
    QTest::newRow("someone else's file") << QStringLiteral("notes.txt.jov.tmp.12.20200101_000000")
                                         << qint64(-1) << QString() << QString();
    QTest::newRow("digest upper case") << QString() << qint64(-1) << hex.toUpper() << hex;
    // A text that is not a digest gives an empty string instead of a shortened or repaired one.
    QTest::newRow("digest one short") << QString() << qint64(-1) << hex.left(63) << QString();
    QTest::newRow("digest with a g") << QString() << qint64(-1) << hex.left(63) + u'g' << QString();
}

void TestInstallWorker::temp_names_and_digests()
{
    QFETCH(QString, name);
    QFETCH(qint64, pid);
    QFETCH(QString, digest);
    QFETCH(QString, normal);
    const std::optional<quint32> read = temp_file_pid(name);
    // -1 in the table stands for "no id". The wider type keeps it apart from 4294967295, which
    // would be the same bits in 32.
    QCOMPARE(read ? qint64(*read) : qint64(-1), pid);
    QCOMPARE(normalized_sha256(digest), normal);
}

// --- successful runs -------------------------------------------------------------------------

void TestInstallWorker::successful_runs_data()
{
    // The third row asks for an updater but gives no address. It must behave just like a
    // switched-off updater: full success with the "disabled" line in the log and no request.
    QTest::addColumn<bool>("auto_update");
    QTest::addColumn<bool>("with_address");
    QTest::newRow("with the updater") << true << true;
    QTest::newRow("without the updater") << false << true;
    QTest::newRow("updater asked for, no address") << true << false;
}

// The whole log, the files and the process checks of a run that succeeds.
void TestInstallWorker::successful_runs()
{
    QFETCH(bool, auto_update);
    QFETCH(bool, with_address);
    const bool with_updater = auto_update && with_address;
    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar")), auto_update,
        with_address ? _http->url(QStringLiteral("/updater.exe")) : QUrl())
                      .release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    check_ending(run, with_updater ? Ending::success_with_updater : Ending::success_without_updater,
        _new_archive);

    // Compared as a whole list, so a line that is added, lost or moved in the worker fails here
    // first. Blank lines belong to the log and count. The backup's name comes from the worker, as
    // it contains the time of the run.
    QStringList expected { QStringLiteral("Target: ") + native(_install.asar),
        QStringLiteral("Build: b-42"), QString(), QStringLiteral("The build carries no checksum."),
        QStringLiteral("Starting download…"), QStringLiteral("Download finished."), WHOLE_ARCHIVE,
        QStringLiteral("Creating backup: ") + QFileInfo(*run.worker->backup_path()).fileName(),
        BACKUP_BY_LINK,
        QStringLiteral("Kept the RSI Launcher's own app.asar as original.app.asar."),
        QStringLiteral("Replacing app.asar… (keep RSI Launcher closed)"), QString() };
    if (with_updater)
        expected << QStringLiteral("Updater installation is enabled. Downloading jov-updater.exe…")
                 << QStringLiteral("The updater carries no checksum.")
                 << QStringLiteral("Updater integrity sidecar written: jov-updater.256")
                 << QStringLiteral("Updater installed: jov-updater.exe");
    else
        expected << QStringLiteral(
            "Auto-update is disabled for this build. Skipping updater installation.");
    expected << QString() << QStringLiteral("Installation completed.");
    QCOMPARE(run.log, expected);
    // The lower values are tested elsewhere; here it matters that the bar starts at 1 and reaches
    // 100 only in a run that succeeds.
    QCOMPARE(run.progress.first(), 1);
    QCOMPARE(run.progress.last(), 100);
    QCOMPARE(_process_checks.load(), 2); // at the start and before the replacement
    QCOMPARE(_http->request_count(QStringLiteral("/updater.exe")), with_updater ? 1 : 0);
}

// The download asks the system for its proxy, as the catalogue fetch does: behind a proxy that
// the network requires, the build comes through it. The origin here does not even listen.
void TestInstallWorker::download_goes_through_the_system_proxy()
{
#ifdef Q_OS_WIN
    QSKIP("Windows takes its proxy from the user's internet settings, not from the environment");
#endif
    // Started just to get a free port and then stopped. A worker that ignored the proxy would be
    // refused at this address, so success can only mean that the build came by way of the proxy.
    LoopbackServer origin;
    QVERIFY(origin.start());
    const QUrl address = origin.url(QStringLiteral("/app.asar"));
    origin.stop();
    LoopbackServer proxy;
    QVERIFY(proxy.start());
    // A proxy is asked for the whole address (which the server looks up by its path).
    proxy.set_route(address.path(), Route::ok(Body::bytes(_new_archive)));
    // Made ahead of the worker's run, and declared before it, so the variables are in place for
    // every request and are given back after the thread has ended.
    const SystemProxyInEnvironment system_proxy(proxy.url(QString()));

    WorkerRun run(make_worker(address).release());
    run.start();
    QVERIFY(run.wait());
    QVERIFY2(run.message == SUCCESS, qPrintable(run.log.join(QLatin1Char('\n'))));
    check_ending(run, Ending::success_without_updater, _new_archive);
    // A single request with the complete address as its target, not merely a path, is what a
    // client sends to an HTTP proxy.
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().target, address.toEncoded());
}

void TestInstallWorker::request_headers_and_body_as_received()
{
    // A body marked as compressed is stored exactly as it came (Qt would unpack it, and fail
    // on an archive); redirects are followed.
    QFile fixture(QDir::fromNativeSeparators(qEnvironmentVariable("JOV_TEST_SOURCE_DIR"))
        + QStringLiteral("/tests/fixtures/asar/build.asar"));
    // The fixture is found through the environment variable JOV_TEST_SOURCE_DIR; without it the
    // file does not open and the test stops here.
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray raw = fixture.readAll();
    Route route = Route::ok(Body::bytes(raw));
    route.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    _http->set_route(QStringLiteral("/gz.asar"), route);
    _http->set_route(
        QStringLiteral("/moved"), Route::redirect(_http->url(QStringLiteral("/gz.asar"))));

    WorkerRun run(make_worker(_http->url(QStringLiteral("/moved"))).release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    check_ending(run, Ending::success_without_updater, raw);

    const QList<ReceivedRequest> requests = _http->requests();
    // One request for the redirect and one for its target. The headers are checked on both, since
    // a redirected request is built anew and could lose them.
    QCOMPARE(requests.size(), 2);
    for (const ReceivedRequest& r : requests) {
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.header("User-Agent"), QByteArray("JOV-Installer-Wizard/2.0"));
        QCOMPARE(r.header("Accept-Encoding"), QByteArray("identity"));
    }
}

void TestInstallWorker::progress_with_and_without_length_data()
{
    // The last column follows from the mapping: 25 MiB without a length would be 75 and stops at
    // 60; 3 MiB and 7 bytes of an updater give 90 + 3 = 93; 10 MiB would give 100 and stops at 99.
    QTest::addColumn<bool>("updater_step");
    QTest::addColumn<bool>("with_length");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("pause_at");
    QTest::addColumn<int>("final_value");
    const qint64 mib = 1048576;
    QTest::newRow("archive with length") << false << true << ARCHIVE_SIZE << qint64(10000) << 70;
    QTest::newRow("archive without length") << false << false << 25 * mib << 7 * mib << 60;
    QTest::newRow("updater with length") << true << true << UPDATER_SIZE << qint64(300000) << 99;
    QTest::newRow("updater without length") << true << false << 10 * mib + 5 << 3 * mib << 99;
    QTest::newRow("updater without length, small") << true << false << 3 * mib + 7 << mib << 93;
}

// Every progress value of a download is checked against the bytes on disk at that moment (the
// worker writes a piece before it reports it), and a pause holds the body at a known offset.
void TestInstallWorker::progress_with_and_without_length()
{
    QFETCH(bool, updater_step);
    QFETCH(bool, with_length);
    QFETCH(qint64, size);
    QFETCH(qint64, pause_at);
    QFETCH(int, final_value);

    // The build is an archive; the updater step downloads a plain program.
    Route route = Route::ok(updater_step ? Body::pattern(size) : archive_body(size));
    route.framing = with_length ? Framing::ContentLength : Framing::NoLength;
    // The offsets lie between the ends of pieces as well as on them. 10000 is inside the first
    // piece, 3 MiB is a whole number of pieces.
    route.pause_at = pause_at;
    const QByteArray body = updater_step ? pattern_bytes(0, size) : archive_bytes(size);
    // The member is replaced, not a local copy, because check_ending compares the installed
    // updater with it.
    if (updater_step) {
        _updater_body = body;
        _http->set_route(QStringLiteral("/updater.exe"), route);
    } else {
        _http->set_route(QStringLiteral("/app.asar"), route);
    }

    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")), updater_step,
        _http->url(QStringLiteral("/updater.exe")));
    // A body without a length is taken only with the digest the manifest gives for it.
    if (!with_length) {
        // Worked out from the very bytes that are served, so the run fails if what reached the
        // disk differs from them anywhere.
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        InstallDetails details;
        (updater_step ? details.updater_sha256 : details.sha256) = digest;
        worker->set_details(details);
    }
    // Attached while the worker is still on this thread; the phase chosen below decides which of
    // its reports are looked at.
    const auto probe = ProgressProbe::attach(worker.get(), resources());
    const QString phase = updater_step ? QStringLiteral("updater") : QStringLiteral("archive");

    WorkerRun run(worker.release());
    // Created before the start, so a pause that is reached quickly is not missed.
    QSignalSpy paused(_http.get(), &LoopbackServer::paused);
    run.start();
    QVERIFY(paused.wait(20000));
    // Everything before the pause has been read and reported.
    QTRY_COMPARE_WITH_TIMEOUT(probe->last_bytes(), pause_at, 20000);

    // The temp file names carry this process's id and the run's time stamp.
    const QStringList temps = temp_files();
    QCOMPARE(temps.size(), 1);
    const QRegularExpression name(QStringLiteral(
        "^(app\\.asar|jov-updater\\.exe)\\.jov\\.tmp\\.(\\d+)\\.(\\d{8}_\\d{6})\\.\\d+$"));
    const QRegularExpressionMatch m = name.match(temps.first());
    QVERIFY2(m.hasMatch(), qPrintable(temps.first()));
    QCOMPARE(m.captured(1),
        updater_step ? QStringLiteral("jov-updater.exe") : QStringLiteral("app.asar"));
    QCOMPARE(m.captured(2).toLongLong(), QCoreApplication::applicationPid());
    const QString stamp = m.captured(3);

    _http->release();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    check_ending(run, updater_step ? Ending::success_with_updater : Ending::success_without_updater,
        updater_step ? _new_archive : body);
    QVERIFY(run.worker->backup_path()->endsWith(stamp)); // one stamp for all names of the run

    // 0 is what the mappings take as an unknown length, so the expected values below follow the
    // same branch as the worker's.
    const qint64 announced = with_length ? size : 0;
    const QList<ProgressProbe::Report> download = probe->reports(phase);
    // The number of pieces rounded up: 1315041 bytes need at least 6. More are allowed, since the
    // pause and the network can make a piece shorter than the limit.
    QVERIFY(download.size() >= (size + DOWNLOAD_PIECE_SIZE - 1) / DOWNLOAD_PIECE_SIZE);
    qint64 previous_bytes = 0;
    QList<int> values;
    bool saw_pause = false;
    for (const ProgressProbe::Report& r : download) {
        // Pieces of at most 262144 bytes, each reported with the value of its mapping.
        QVERIFY2(r.bytes > previous_bytes && r.bytes - previous_bytes <= DOWNLOAD_PIECE_SIZE,
            qPrintable(QStringLiteral("%1 after %2").arg(r.bytes).arg(previous_bytes)));
        QCOMPARE(r.value,
            updater_step ? updater_download_progress(r.bytes, announced)
                         : archive_download_progress(r.bytes, announced));
        saw_pause = saw_pause || r.bytes == pause_at;
        previous_bytes = r.bytes;
        values.append(r.value);
    }
    // Makes sure that the loop really compared the report at the pause, the offset where the
    // expected size is known from outside.
    QVERIFY(saw_pause);
    QCOMPARE(previous_bytes, size);
    QCOMPARE(values.last(), final_value);

    // The whole curve: 1, the archive, 72, 85, 90, [the updater], 100.
    QList<int> archive_values;
    // In the updater rows these values come from the default archive, in the others they are the
    // ones just checked. Either way they have their place between the 1 and the 72.
    for (const ProgressProbe::Report& r : probe->reports(QStringLiteral("archive")))
        archive_values.append(r.value);
    QList<int> expected;
    expected << 1 << archive_values << 72 << 85 << 90;
    if (updater_step)
        expected << values;
    expected << 100;
    QCOMPARE(run.progress, expected);
    // A build of known length ends at 70 and leaves 71 to 100 to the later steps; of unknown
    // length it ends at its own last value, here 60.
    QCOMPARE(archive_values.last(), updater_step ? 70 : final_value);
}

// --- endings ---------------------------------------------------------------------------------

void TestInstallWorker::early_endings_data()
{
    // The last row combines two reasons to end. Its name both begins with "stop" and ends with
    // "running", so the test below asks for the stop and also lets the launcher run.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("launcher runs") << QStringLiteral("running") << STILL_RUNNING;
    QTest::newRow("archive missing")
        << QStringLiteral("no archive") << QStringLiteral("Target app.asar not found.");
    QTest::newRow("archive is a folder")
        << QStringLiteral("folder") << QStringLiteral("Target app.asar not found.");
    QTest::newRow("no download address")
        << QStringLiteral("no url") << QStringLiteral("No download URL available.");
    QTest::newRow("stop requested, launcher runs")
        << QStringLiteral("stop+running") << STILL_RUNNING;
}

void TestInstallWorker::early_endings()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QUrl url = _http->url(QStringLiteral("/app.asar"));
    if (situation.endsWith(QLatin1String("running")))
        _running_from_check = 1;
    if (situation == QLatin1String("no url"))
        url = QUrl();
    // The updater is switched on, so a worker that went on past the failure would show up as a
    // request.
    auto worker = make_worker(url, true, _http->url(QStringLiteral("/updater.exe")));
    // For the folder case the name app.asar exists but is not a file, which must end the run like
    // a missing archive.
    if (situation == QLatin1String("no archive") || situation == QLatin1String("folder")) {
        QVERIFY(QFile::remove(_install.asar));
        if (situation == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(_install.asar));
    }
    // A stop request does not hide the failures of the first steps.
    if (situation.startsWith(QLatin1String("stop")))
        worker->stop();

    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, message);
    // These endings report nothing but `finished`: no log line, no progress, no request to the
    // server.
    QCOMPARE(run.log, QStringList());
    QCOMPARE(run.progress, QList<int>());
    QCOMPARE(_http->requests().size(), 0);
    // check_ending cannot be used here, because it expects the old app.asar that this test has
    // removed. The same facts are checked one by one.
    if (situation == QLatin1String("no archive") || situation == QLatin1String("folder")) {
        QCOMPARE(run.finished_count, 1);
        QCOMPARE(backup_files(), QStringList { EARLIER_BACKUP_NAME });
        QCOMPARE(temp_files(), QStringList());
        QCOMPARE(read_file(updater()), OLD_UPDATER);
        QVERIFY(!QFileInfo::exists(flag()));
    } else {
        check_ending(run, Ending::early, {});
    }
}

void TestInstallWorker::archive_download_failures_data()
{
    // `cause`: the log's last line after "Cause: "; ".*" stands for any text, {url} for the
    // address asked for.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("cause");
    const QString all = QString::number(ARCHIVE_SIZE);
    QTest::newRow("404") << QStringLiteral("404")
                         << QStringLiteral("HTTP status: HTTP status 404 Not Found from {url}");
    QTest::newRow("zero-byte body") << QStringLiteral(
        "empty") << QStringLiteral("other: Downloaded file is empty (0 bytes) from {url}");
    QTest::newRow("zero-byte body without length")
        << QStringLiteral("empty, no length")
        << QStringLiteral("other: Downloaded file is empty (0 bytes) from {url}");
    QTest::newRow("body without length, no checksum")
        << QStringLiteral("no length")
        << QStringLiteral("other: {url} sent no length and the manifest gives no checksum: a cut "
                          "connection could not be told from a complete file");
    QTest::newRow("body without length past the size bound")
        << QStringLiteral("past bound")
        << QStringLiteral("size mismatch: the download from {url} is larger than the expected %1 "
                          "bytes")
               .arg(ARCHIVE_SIZE / 3);
    // A server that names no version of its file (no ETag, no Last-Modified) is never asked
    // for the rest of it: each try starts from zero and is cut there again.
    QTest::newRow("close in the middle of the body")
        << QStringLiteral("close")
        << QStringLiteral("body shorter than announced: body ended after {n} of {n} bytes from "
                          "{url} (.*)");
    QTest::newRow("body shorter than its Content-Length")
        << QStringLiteral("short")
        << QStringLiteral("body shorter than announced: body ended after {n} of {n} bytes from "
                          "{url} (.*)");
    QTest::newRow("stall past the time-out")
        << QStringLiteral("stall") << QStringLiteral("no data: no data for 0.4 seconds from {url}");
    QTest::newRow("no answer past the time-out") << QStringLiteral(
        "silent") << QStringLiteral("no data: no data for 0.4 seconds from {url}");
    QTest::newRow("nobody listening") << QStringLiteral(
        "refused") << QStringLiteral("connection refused: Connection refused ({url})");
    QTest::newRow("untrusted certificate")
        << QStringLiteral("untrusted")
        << QStringLiteral("TLS certificate not trusted: SSL handshake failed.* ({url}).*");
    QTest::newRow("https to http redirect")
        << QStringLiteral("downgrade")
        << QStringLiteral(
               "redirect refused: redirect from {url} to .*/app.asar refused (https to http)");
    QTest::newRow("http redirect to a remote host")
        << QStringLiteral("remote redirect")
        << QStringLiteral("redirect refused: redirect from {url} to "
                          "http://jov-download.invalid/app.asar refused (address not allowed)");
    QTest::newRow("redirect to itself") << QStringLiteral(
        "redirect loop") << QStringLiteral("redirect loop: {url} redirects back to {url}");
    QTest::newRow("headers, then nothing") << QStringLiteral(
        "headers only") << QStringLiteral("no data: no data for 0.4 seconds from {url}");
    QTest::newRow("gigantic Content-Length, short body")
        << QStringLiteral("gigantic length")
        << QStringLiteral("too large: the download from {url} is larger than the expected %1 bytes")
               .arg(DEFAULT_ARCHIVE_SIZE_BOUND);
}

void TestInstallWorker::archive_download_failures()
{
    QFETCH(QString, situation);
    QFETCH(QString, cause);
    const QString path = QStringLiteral("/broken.asar");
    Route route = Route::ok(archive_body(ARCHIVE_SIZE));
    // The certificate is trusted in the downgrade case alone. There the handshake has to succeed,
    // so that the redirect from https to http is what gets refused and not the connection.
    std::unique_ptr<LoopbackServer> tls;
    std::unique_ptr<TrustTestCertificate> trust;
    QUrl url = _http->url(path);
    std::chrono::milliseconds timeout(5000);

    if (situation == QLatin1String("404")) {
        route = Route::status_only(404, "not here");
    } else if (situation.startsWith(QLatin1String("empty"))) {
        route = Route::ok(Body::bytes({}));
        if (situation.endsWith(QLatin1String("no length")))
            route.framing = Framing::NoLength;
    } else if (situation == QLatin1String("no length")) {
        route.framing = Framing::NoLength;
    } else if (situation == QLatin1String("past bound")) {
        route.framing = Framing::Chunked;
    } else if (situation == QLatin1String("close")) {
        // Each attempt is cut at the middle again. The server names no version of its file, so the
        // worker cannot join two parts and has to fail in the end.
        route.close_at = ARCHIVE_SIZE / 2;
    } else if (situation == QLatin1String("short")) {
        // The body ends cleanly, but before the length the server announced.
        route.framing = Framing::NoLength;
        route.headers.append(
            qMakePair(QByteArray("Content-Length"), QByteArray::number(ARCHIVE_SIZE + 1000)));
    } else if (situation == QLatin1String("stall")) {
        route.stall_at = 300000;
        timeout = std::chrono::milliseconds(400);
    } else if (situation == QLatin1String("silent")) {
        route.stall_before_headers = true;
        timeout = std::chrono::milliseconds(400);
    } else if (situation == QLatin1String("refused")) {
        // A port that was in use a moment ago and is now closed: a connection to it is refused at
        // once, without waiting for a time-out.
        LoopbackServer gone;
        QVERIFY(gone.start());
        url = gone.url(path);
        gone.stop();
    } else if (situation == QLatin1String("untrusted") || situation == QLatin1String("downgrade")) {
        JOV_SKIP_WITHOUT_HTTPS();
        tls = std::make_unique<LoopbackServer>(LoopbackServer::Https);
        QVERIFY(tls->start());
        tls->set_route(path,
            situation == QLatin1String("untrusted")
                ? route
                : Route::redirect(_http->url(QStringLiteral("/app.asar"))));
        url = tls->url(path);
        if (situation == QLatin1String("downgrade"))
            trust = std::make_unique<TrustTestCertificate>();
    } else if (situation == QLatin1String("remote redirect")) {
        route = Route::redirect(QUrl(QStringLiteral("http://jov-download.invalid/app.asar")));
    } else if (situation == QLatin1String("redirect loop")) {
        route = Route::redirect(url);
    } else if (situation == QLatin1String("headers only")) {
        // The answer's headers arrive and then not a single byte of the body. The time-out must
        // cover this wait as well as the one for the headers.
        route.stall_at = 0;
        timeout = std::chrono::milliseconds(400);
    } else if (situation == QLatin1String("gigantic length")) {
        route.framing = Framing::NoLength;
        route.headers.append(
            qMakePair(QByteArray("Content-Length"), QByteArray("1125899906842624")));
    }
    _http->set_route(path, route);

    // The updater is asked for on purpose: the count at the end can then show that a failed build
    // never leads on to its download.
    auto worker = make_worker(url, true, _http->url(QStringLiteral("/updater.exe")), timeout);
    InstallDetails details;
    if (situation == QLatin1String("past bound"))
        details.size = ARCHIVE_SIZE / 3; // the manifest announces a size the body goes past
    if (situation == QLatin1String("empty, no length"))
        details.sha256 = QString(64, QLatin1Char('0')); // taken without a length, then empty
    worker->set_details(details);
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    // Going past the size the manifest gives means the wrong file, so the message speaks of a
    // damaged build. The other situations keep the general text, and their detail stands only in
    // the log's cause.
    QCOMPARE(run.message,
        situation == QLatin1String("past bound")
            ? QStringLiteral("The downloaded build is damaged (its checksum does not match). "
                             "Nothing was changed.")
            : GENERIC);
    check_ending(run, Ending::before_backup, {});
    // Target, build, a blank line, the line saying there is no checksum (when there is
    // none), the start, what the attempts at a cut transfer say, the cause.
    const qsizetype start = details.sha256.isEmpty() ? 4 : 3;
    QCOMPARE(run.log.at(start), QStringLiteral("Starting download…"));
    // Between the start and the cause nothing but notes about repeated attempts may appear. In
    // particular there is no "Download finished.".
    for (qsizetype i = start + 1; i < run.log.size() - 1; ++i)
        QVERIFY2(run.log.at(i).startsWith(QLatin1String("Transfer cut ("))
                || run.log.at(i).startsWith(QLatin1String("Connection lost at "))
                || run.log.at(i)
                    == QLatin1String("The server sent the whole file again; starting over."),
            qPrintable(run.log.at(i)));
    check_cause(run.log, cause, url);
    // With an untrusted certificate the handshake ends before a request is sent, hence 0. The
    // refused redirect had to be asked for once to be seen.
    if (tls)
        QCOMPARE(tls->request_count(path), situation == QLatin1String("downgrade") ? 1 : 0);
    // Neither the plain target of the refused redirect nor the updater was ever asked for.
    QCOMPARE(_http->request_count(QStringLiteral("/app.asar")), 0);
    QCOMPARE(_http->request_count(QStringLiteral("/updater.exe")), 0);
}

void TestInstallWorker::refused_addresses_write_nothing_data()
{
    // Each row fills in one address and leaves the other empty; the test puts a good loopback
    // address there. The last row shows that the updater's address is looked at before the build
    // is fetched: a bad one stops the whole run, with no build installed.
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("updater");
    QTest::newRow("http to a remote host")
        << QStringLiteral("http://jov-download.invalid/app.asar") << QString();
    QTest::newRow("another scheme") << QStringLiteral("ftp://127.0.0.1/app.asar") << QString();
    QTest::newRow("a local file") << QStringLiteral("file:///etc/hostname") << QString();
    QTest::newRow("updater over http to a remote host")
        << QString() << QStringLiteral("http://jov-download.invalid/jov-updater.exe");
}

void TestInstallWorker::refused_addresses_write_nothing()
{
    QFETCH(QString, archive);
    QFETCH(QString, updater);
    if (archive.isEmpty())
        archive = _http->url(QStringLiteral("/app.asar")).toString();
    if (updater.isEmpty())
        updater = _http->url(QStringLiteral("/updater.exe")).toString();
    WorkerRun run(new InstallWorker(_install.asar, archive, QStringLiteral("b-42"), true, updater));
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, GENERIC);
    check_ending(run, Ending::before_backup, {});
    // Ended before the temp file was named: nothing was written, nothing was asked for.
    QCOMPARE(run.log.size(), 4);
    check_cause(run.log,
        QStringLiteral("download address %1 is neither https nor a loopback http address")
            .arg(QUrl(archive.contains(QLatin1String("127.0.0.1:")) ? updater : archive)
                     .toDisplayString(QUrl::RemoveQuery)));
    QCOMPARE(run.progress, QList<int>());
    QCOMPARE(_http->requests().size(), 0);
}

void TestInstallWorker::backups_folder_cannot_be_made()
{
    QVERIFY(QDir(backups()).removeRecursively());
    // A file with the name of the folder makes it impossible to create. The earlier backup is lost
    // by this, which is why the test does not use check_ending.
    QVERIFY(!make_file(backups(), "a file where the folder should be").isEmpty());
    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, GENERIC);
    QCOMPARE(run.finished_count, 1);
    QVERIFY(!run.worker->backup_path());
    QCOMPARE(read_file(_install.asar), PREVIOUS);
    QCOMPARE(read_file(backups()), QByteArray("a file where the folder should be"));
    QCOMPARE(temp_files(), QStringList());
    QCOMPARE(read_file(updater()), OLD_UPDATER);
    QVERIFY(!QFileInfo::exists(flag()));
    // The line before the cause shows how far the run came: the download is complete and checked
    // before the backups folder is needed.
    QCOMPARE(run.log.at(run.log.size() - 2), WHOLE_ARCHIVE);
    check_cause(run.log,
        QStringLiteral("could not create the folder ") + QDir::toNativeSeparators(backups()));
}

void TestInstallWorker::backup_copy_fails()
{
    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")));
    // After the download: a folder takes the place of this run's backup file.
    const QString folder = resources();
    const QString backup_folder = backups();
    // Called on the worker's thread at its check points, so it captures copies of the paths and
    // not the test object. Step 9 lies after the download and before the backup.
    worker->set_check_point_hook([folder, backup_folder](int step) {
        if (step != 9)
            return;
        // The backup's name is not known in advance, but it has the same stamp as the temp file.
        // In app.asar.jov.tmp.4242.20200101_000000.0 the second part from the end is
        // 20200101_000000. The sub folder keeps the blocking folder from being empty, so it cannot
        // simply be renamed over.
        const QStringList temps
            = QDir(folder).entryList({ QStringLiteral("app.asar.jov.tmp.*") }, QDir::Files);
        if (temps.size() == 1)
            QDir().mkpath(backup_folder + QStringLiteral("/rsi.launcher.backup.")
                + temps.first().section(QLatin1Char('.'), -2, -2) + QStringLiteral("/in the way"));
    });
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, GENERIC);
    check_ending(run, Ending::backup_failed, {});
    // The worker may not clear away what it finds under the name of its backup.
    QVERIFY(QFileInfo(*run.worker->backup_path()).isDir()); // the one in the way, untouched
    QVERIFY(run.log.at(run.log.size() - 2)
                .startsWith(QStringLiteral("Creating backup: rsi.launcher.backup.")));
    check_cause(run.log,
        QStringLiteral("could not copy %1 to %2: .*")
            .arg(QDir::toNativeSeparators(_install.asar),
                QDir::toNativeSeparators(*run.worker->backup_path())));
}

void TestInstallWorker::refusals_before_the_replace_say_locked_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("cause");
    QTest::newRow("backup: backups folder refuses writes")
        << QStringLiteral("backup") << QStringLiteral("could not copy .* to .*: .+");
    QTest::newRow("keeping the original: the kept one write-protected")
        << QStringLiteral("original")
        << QStringLiteral("could not keep the original app.asar as .*original.app.asar: .+");
}

// The system says no to a file before the replace is reached: the user is told the file is
// locked, as when the replace itself is refused, and nothing is changed or left behind.
void TestInstallWorker::refusals_before_the_replace_say_locked()
{
    QFETCH(QString, step);
    QFETCH(QString, cause);
    // The kept original, as against the dated backups: a run replaces it only when app.asar is the
    // launcher's own and differs from what is kept.
    const QString original = backups() + QStringLiteral("/original.app.asar");
    std::unique_ptr<TmpfsMount> mount;
    QByteArray archive = PREVIOUS;
    if (step == QLatin1String("backup")) {
#ifdef Q_OS_WIN
        QSKIP("a folder's permission bits do not stop writes on Windows");
#else
        // The two ways give the same refusal. The mount starts empty, so the earlier backup is
        // made again before the mount turns read-only.
        if (::geteuid() == 0) {
            // Root writes through permissions; a read-only mount stops it.
            mount = std::make_unique<TmpfsMount>(backups(), 8 << 20);
            if (!mount->mounted())
                QSKIP("cannot mount a tmpfs here");
            QVERIFY(!make_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME, EARLIER_BACKUP)
                         .isEmpty());
            QVERIFY(mount->remount_read_only());
        } else {
            QVERIFY(QFile::setPermissions(backups(), QFile::ReadOwner | QFile::ExeOwner));
        }
#endif
    } else {
        // A build installed, then the launcher updated itself: its new archive is to be kept
        // over the earlier original, which the user made read-only.
        WorkerRun first(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
        first.start();
        QVERIFY(first.wait());
        QCOMPARE(first.message, SUCCESS);
        // An earlier second's name, so this run's backup never meets it.
        QVERIFY(QFile::rename(
            *first.worker->backup_path(), backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME));
        archive = asar_of("launcher's newer archive");
        QVERIFY(!make_file(_install.asar, archive).isEmpty());
        QVERIFY(QFile::setPermissions(
            original, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    // Taken after the setting up, so the comparison shows what this one run did to the folder.
    const QStringList backups_before = backup_files();
    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    // Neither row gets to the replacement, yet both give the text about a locked file, since the
    // advice to the user is the same.
    QCOMPARE(run.message, REPLACE_REFUSED);
    QCOMPARE(run.worker->outcome(), InstallOutcome::failed);
    check_cause(run.log, cause);
    QCOMPARE(read_file(_install.asar), archive);
    if (step == QLatin1String("backup")) {
        QCOMPARE(backup_files(), backups_before);
    } else {
        // The backup of this run is whole; the earlier original is untouched.
        QCOMPARE(read_file(*run.worker->backup_path()), archive);
        QCOMPARE(read_file(original), PREVIOUS);
    }
    QCOMPARE(temp_files(), QStringList());
    // Copies are made under temp names in the backups folder as well, so a refused step must clean
    // up there, too.
    QCOMPARE(
        QDir(backups()).entryList({ QStringLiteral("*.jov.tmp.*") }, QDir::Files | QDir::Hidden),
        QStringList());
}

void TestInstallWorker::old_backups_go_sub_folders_and_others_stay()
{
    // What follows the prefix does not matter, be it a stamp, an "x" or nothing: these files go
    // once the new backup is complete. The two files after them stay, one because its letters
    // differ in case and one because it has another name. A folder with the prefix stays with its
    // contents.
    for (const QString& name : { QStringLiteral("rsi.launcher.backup.20210101_101010"),
             QStringLiteral("rsi.launcher.backup.x"), QStringLiteral("rsi.launcher.backup.") })
        QVERIFY(!make_file(backups() + QLatin1Char('/') + name, "old").isEmpty());
    QVERIFY(!make_file(backups() + QStringLiteral("/Rsi.Launcher.Backup.2"), "case").isEmpty());
    QVERIFY(!make_file(backups() + QStringLiteral("/notes.txt"), "keep").isEmpty());
    QVERIFY(!make_file(backups() + QStringLiteral("/rsi.launcher.backup.dir/inner"), "inner")
                 .isEmpty());
    // The backup keeps the archive's timestamps.
    QFile asar(_install.asar);
    QVERIFY(asar.open(QIODevice::ReadWrite));
    // A time far in the past, so that a backup stamped with the time of its making cannot match by
    // chance.
    const QDateTime old_time = QDateTime::fromSecsSinceEpoch(1234567890);
    QVERIFY(asar.setFileTime(old_time, QFileDevice::FileModificationTime));
    asar.close();

    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    const QString backup_name = QFileInfo(*run.worker->backup_path()).fileName();
    QStringList expected { QStringLiteral("Rsi.Launcher.Backup.2"), QStringLiteral("notes.txt"),
        backup_name };
#ifdef Q_OS_WIN
    // Windows drops the trailing dot of a name: that file is "rsi.launcher.backup", no backup's.
    expected << QStringLiteral("rsi.launcher.backup");
#endif
    // Put in the same order as backup_files() gives, upper case before lower case.
    expected.sort();
    QCOMPARE(backup_files(), expected);
    QCOMPARE(read_file(backups() + QStringLiteral("/rsi.launcher.backup.dir/inner")),
        QByteArray("inner"));
    QCOMPARE(read_file(*run.worker->backup_path()), PREVIOUS);
    QCOMPARE(QFileInfo(*run.worker->backup_path()).lastModified(), old_time);
    QCOMPARE(read_file(_install.asar), _new_archive);
}

void TestInstallWorker::backup_survives_writes_in_place_data()
{
    QTest::addColumn<bool>("other_file_system");
    QTest::newRow("hard link") << false;
    QTest::newRow("copy: backups on another file system") << true;
}

// Link (or copy), replace, then someone writes app.asar in place: the backup keeps the old
// bytes and time either way, and the log says which way it was made.
void TestInstallWorker::backup_survives_writes_in_place()
{
    QFETCH(bool, other_file_system);
    std::unique_ptr<TmpfsMount> mount;
    if (other_file_system) {
        // A hard link cannot cross from one file system to another, so this mount forces the copy.
        // It starts empty and needs the earlier backup again for check_ending.
        mount = std::make_unique<TmpfsMount>(backups(), 8 << 20);
        if (!mount->mounted())
            QSKIP("cannot mount a tmpfs here (needs root); the link refused case is not run");
        QVERIFY(!make_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME, EARLIER_BACKUP)
                     .isEmpty());
    }
    QFile asar(_install.asar);
    QVERIFY(asar.open(QIODevice::ReadWrite));
    const QDateTime old_time = QDateTime::fromSecsSinceEpoch(1234567890);
    QVERIFY(asar.setFileTime(old_time, QFileDevice::FileModificationTime));
    asar.close();

    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    check_ending(run, Ending::success_without_updater, _new_archive);
    QVERIFY2(run.log.contains(other_file_system ? BACKUP_BY_COPY : BACKUP_BY_LINK),
        qPrintable(run.log.join(QLatin1Char('\n'))));

    // Opened for reading and writing, the file is not cut to zero but changed where it is. If the
    // backup shared its data with the new app.asar, these 16 bytes would appear in it; the
    // replacement must therefore have put a new file under the name.
    QFile in_place(_install.asar);
    QVERIFY(in_place.open(QIODevice::ReadWrite));
    QVERIFY(in_place.seek(0));
    QCOMPARE(in_place.write("written in place"), qint64(16));
    in_place.close();
    QCOMPARE(read_file(*run.worker->backup_path()), PREVIOUS);
    QCOMPARE(QFileInfo(*run.worker->backup_path()).lastModified(), old_time);
}

// The disk fills while the archive downloads: the run fails, the temp file goes, the archive
// and the earlier backup are untouched.
void TestInstallWorker::disk_full_during_download_loses_nothing()
{
    // The whole resources folder on a file system that holds the archive but not the download.
    TmpfsMount mount(resources(), 1 << 20);
    // The mount covers the whole folder, so each starting file is made again on it. 1 MiB is
    // 1048576 bytes and the download has 1315041, so the writing must fail before the end.
    if (!mount.mounted())
        QSKIP("cannot mount a tmpfs here (needs root)");
    QVERIFY(!make_file(_install.asar, PREVIOUS).isEmpty());
    QVERIFY(
        !make_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME, EARLIER_BACKUP).isEmpty());
    QVERIFY(!make_file(updater(), OLD_UPDATER).isEmpty());
    QVERIFY(!make_file(sidecar(), OLD_SIDECAR).isEmpty());
    // Chunked, so no length warns of the size before the disk runs out.
    Route chunked = Route::ok(archive_body(ARCHIVE_SIZE));
    chunked.framing = Framing::Chunked;
    _http->set_route(QStringLiteral("/app.asar"), chunked);

    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, GENERIC);
    check_ending(run, Ending::before_backup, {});
}

// An announced length that the drive cannot hold stops the run before anything is written.
void TestInstallWorker::not_enough_space_stops_before_writing()
{
    TmpfsMount mount(resources(), 1 << 20);
    if (!mount.mounted())
        QSKIP("cannot mount a tmpfs here (needs root)");
    // Same mount as in the test above, but the server now announces the length. The worker can
    // compare it with the free space and ends with a message of its own instead of the general
    // one.
    QVERIFY(!make_file(_install.asar, PREVIOUS).isEmpty());
    QVERIFY(
        !make_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME, EARLIER_BACKUP).isEmpty());
    QVERIFY(!make_file(updater(), OLD_UPDATER).isEmpty());
    QVERIFY(!make_file(sidecar(), OLD_SIDECAR).isEmpty());

    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    // The needed amount is fixed and compared below, while the free amount depends on the file
    // system and may come in any of the three units.
    const QRegularExpression message(
        QStringLiteral("^Not enough free space on (.+): (\\d+(\\.\\d)? MiB) needed, (\\d+(\\.\\d)? "
                       "KiB|\\d+(\\.\\d)? MiB|\\d+ bytes) free\\.$"));
    const QRegularExpressionMatch m = message.match(run.message);
    QVERIFY2(m.hasMatch(), qPrintable(run.message));
    QCOMPARE(m.captured(1), resources());
    // Worked out: 1315041 bytes are 1.25 MiB, the small old archive adds next to nothing, and with
    // the reserve of 64 MiB the sum of 65.25 is shown as 65.3.
    QCOMPARE(m.captured(2), QStringLiteral("65.3 MiB")); // the download, the archive, 64 MiB
    check_ending(run, Ending::before_backup, {});
}

void TestInstallWorker::checksums_data()
{
    QTest::addColumn<QString>("archive_sha");
    QTest::addColumn<QString>("updater_sha");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("log_line");
    const QString right = QString::fromLatin1(
        QCryptographicHash::hash(archive_bytes(ARCHIVE_SIZE), QCryptographicHash::Sha256).toHex());
    // Swaps the first digit for another one that is sure to differ, so the result is still a
    // well-formed digest and fails by its value, not by its form.
    const QString wrong = QString(right).replace(0, 1, right.startsWith(u'0') ? u'1' : u'0');
    const QString damaged = QStringLiteral(
        "The downloaded build is damaged (its checksum does not match). Nothing was changed.");
    QTest::newRow("archive matches, upper case") << right.toUpper() << QString() << SUCCESS
                                                 << QStringLiteral("Checksum verified (SHA-256).");
    QTest::newRow("archive does not match") << wrong << QString() << damaged << QString();
    QTest::newRow("archive matches, blanks around")
        << QStringLiteral("  ") + right + QStringLiteral("\n") << QString() << SUCCESS
        << QStringLiteral("Checksum verified (SHA-256).");
    // A checksum that is not one fails closed: nothing is downloaded, nothing changes.
    QTest::newRow("archive digest with a prefix")
        << QStringLiteral("sha256:") + right << QString() << BUILD_BAD_DIGEST_TEXT << QString();
    QTest::newRow("archive digest of 63 digits")
        << right.left(63) << QString() << BUILD_BAD_DIGEST_TEXT << QString();
    QTest::newRow("archive digest not hexadecimal")
        << QString(right).replace(5, 1, u'g') << QString() << BUILD_BAD_DIGEST_TEXT << QString();
    // With the updater's digest the build is not affected: app.asar is replaced as usual and only
    // the updater step fails. That is true of a malformed digest and of one that does not match.
    QTest::newRow("updater digest malformed")
        << right << right.left(63) << UPDATER_DOWNLOAD
        << QStringLiteral("Cause: the manifest's checksum for the updater is not 64 hexadecimal "
                          "digits: \"%1\"")
               .arg(right.left(63));
    QTest::newRow("updater does not match")
        << right << wrong << UPDATER_DOWNLOAD
        << QStringLiteral("The downloaded updater is damaged (its checksum does not match).");
}

// A digest from the manifest is checked before anything is backed up or replaced.
void TestInstallWorker::checksums()
{
    QFETCH(QString, archive_sha);
    QFETCH(QString, updater_sha);
    QFETCH(QString, message);
    QFETCH(QString, log_line);
    // The updater is switched on only in the rows that give it a digest, so the rows about the
    // build end without that step.
    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")), !updater_sha.isEmpty(),
        _http->url(QStringLiteral("/updater.exe")));
    InstallDetails details;
    details.sha256 = archive_sha;
    details.updater_sha256 = updater_sha;
    worker->set_details(details);
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, message);
    // The message decides which ending is checked. Whatever is neither success nor an updater
    // failure must have stopped before the backup.
    if (message == SUCCESS)
        check_ending(run, Ending::success_without_updater, _new_archive);
    else if (message == UPDATER_DOWNLOAD)
        check_ending(run, Ending::updater, _new_archive);
    else
        check_ending(run, Ending::before_backup, {});
    if (!log_line.isEmpty())
        QVERIFY2(run.log.contains(log_line), qPrintable(run.log.join(QLatin1Char('\n'))));
}

// Two installs keep the launcher's own archive; a launcher update replaces the kept one; the
// record names what is installed and is written whole.
void TestInstallWorker::record_and_original_over_runs()
{
    const QString original = backups() + QLatin1Char('/') + QStringLiteral("original.app.asar");
    // One complete install of the given bytes, with its worker gone before the lambda returns. The
    // later checks so see the folder as a new start of the program would find it.
    const auto install = [this](const QByteArray& body, const QString& version) {
        _http->set_route(QStringLiteral("/app.asar"), Route::ok(Body::bytes(body)));
        auto worker = make_worker(_http->url(QStringLiteral("/app.asar")));
        InstallDetails details;
        details.project_id = QStringLiteral("p");
        details.project_name = QStringLiteral("Project P");
        details.mod_version = version;
        worker->set_details(details);
        WorkerRun run(worker.release());
        run.start();
        return run.wait() && run.message == SUCCESS;
    };
    // Before the second install app.asar is a mod build the record knows. It becomes the dated
    // backup but must not push out the launcher's own archive, or a restore would bring back a
    // mod.
    QVERIFY(install(asar_of("mod build one"), QStringLiteral("1.0")));
    QCOMPARE(read_file(original), PREVIOUS);
    QVERIFY(install(asar_of("mod build two"), QStringLiteral("2.0")));
    QCOMPARE(read_file(original), PREVIOUS); // still the launcher's, not build one
    QCOMPARE(backup_files().size(), 1);
    QCOMPARE(
        read_file(backups() + QLatin1Char('/') + backup_files().first()), asar_of("mod build one"));

    // Read back through a new LauncherFolder, so the values come from the file and not from
    // something kept in memory.
    std::optional<Json> record = LauncherFolder(_install.asar).read_record().json;
    QVERIFY(record);
    QVERIFY((*record)["mod_version"] == Json("2.0"));
    QVERIFY((*record)["project_name"] == Json("Project P"));
    QVERIFY((*record)["build_id"] == Json("b-42"));
    QVERIFY((*record)["size"] == Json(asar_of("mod build two").size()));
    QCOMPARE(QString::fromStdString((*record)["sha256"].get<std::string>()),
        QString::fromLatin1(
            QCryptographicHash::hash(asar_of("mod build two"), QCryptographicHash::Sha256)
                .toHex()));
    QCOMPARE(QString::fromStdString((*record)["original_sha256"].get<std::string>()),
        QString::fromLatin1(
            QCryptographicHash::hash(PREVIOUS, QCryptographicHash::Sha256).toHex()));
    // A literal, so this line has to follow when the program's version changes.
    QVERIFY((*record)["installer_version"] == Json("2.0.7"));
    QVERIFY((*record)["original_name"] == Json("original.app.asar"));
    QCOMPARE(LauncherFolder(_install.asar).status().state, FolderState::installed);
    QCOMPARE(folder_state_line(LauncherFolder(_install.asar).status()),
        QStringLiteral("Installed: Project P 2.0 (%1)")
            .arg(QDate::currentDate().toString(Qt::ISODate)));

    // The launcher updates itself: a new archive of its own replaces the mod build.
    const QByteArray newer = asar_of("launcher's newer archive");
    // The archive in place no longer fits the digest in the record. That difference is what turns
    // the state from installed to launcher_updated, and it lets the third install take this
    // archive as the new original.
    QVERIFY(!make_file(_install.asar, newer).isEmpty());
    QCOMPARE(folder_state_line(LauncherFolder(_install.asar).status()),
        QStringLiteral(
            "The RSI Launcher has updated itself: Project P 2.0 is no longer installed."));
    QCOMPARE(LauncherFolder(_install.asar).status().state, FolderState::launcher_updated);
    QVERIFY(install(asar_of("mod build three"), QStringLiteral("3.0")));
    QCOMPARE(read_file(original), newer);
    record = LauncherFolder(_install.asar).read_record().json;
    QVERIFY(record);
    QCOMPARE(QString::fromStdString((*record)["original_sha256"].get<std::string>()),
        QString::fromLatin1(QCryptographicHash::hash(newer, QCryptographicHash::Sha256).toHex()));
    QVERIFY(!QDir(backups()).entryList({ QStringLiteral("*.jov.tmp.*") }, QDir::Files).size());

    // The kept original in place reads as the launcher's own files.
    QVERIFY(QFile::remove(_install.asar));
    // Copying may give the file a time of its own. The kept original's time is set afterwards, so
    // that both agree in bytes and in time.
    QVERIFY(QFile::copy(original, _install.asar));
    QFile copy(_install.asar);
    QVERIFY(copy.open(QIODevice::ReadWrite));
    QVERIFY(
        copy.setFileTime(QFileInfo(original).lastModified(), QFileDevice::FileModificationTime));
    copy.close();
    QCOMPARE(folder_state_line(LauncherFolder(_install.asar).status()),
        QStringLiteral("Original RSI Launcher files"));
}

// The launcher's archive is hashed beside the download; one that changes meanwhile is kept
// with the digest of what is kept, not of what was there when the run began.
void TestInstallWorker::original_changed_during_the_download()
{
    const QByteArray changed = asar_of("the launcher rewrote its archive meanwhile");
    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")));
    const QString asar = _install.asar;
    // Step 9 comes after the download and before the backup, so a digest worked out at the start
    // is stale by then. The time is set a minute ahead to make the change visible even where file
    // times are coarse.
    worker->set_check_point_hook([asar, changed](int step) {
        if (step != 9)
            return;
        QFile file(asar);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(changed) > 0)
            file.setFileTime(
                QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    });
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    // File and record are checked together: a record with the old digest beside the new bytes
    // would describe an original that no longer exists.
    QCOMPARE(
        read_file(backups() + QLatin1Char('/') + QStringLiteral("original.app.asar")), changed);
    const std::optional<Json> record = LauncherFolder(_install.asar).read_record().json;
    QVERIFY(record);
    QCOMPARE(QString::fromStdString((*record)["original_sha256"].get<std::string>()),
        QString::fromLatin1(QCryptographicHash::hash(changed, QCryptographicHash::Sha256).toHex()));
}

void TestInstallWorker::record_keeps_unknown_keys_and_sets_aside_a_broken_one()
{
    // A record that cannot be read leaves the folder's state unknown. The install must go on all
    // the same, and must not lose the unreadable file.
    QVERIFY(!make_file(backups() + QStringLiteral("/jov-installed.json"), "{ not json").isEmpty());
    QCOMPARE(LauncherFolder(_install.asar).status().state, FolderState::unknown);
    {
        // The block ends the first worker before the record is read and changed below.
        WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
        run.start();
        QVERIFY(run.wait());
        QCOMPARE(run.message, SUCCESS);
        const QStringList aside = QDir(backups()).entryList(
            { QStringLiteral("jov-installed.json.unreadable.*") }, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_file(backups() + QLatin1Char('/') + aside.first()), QByteArray("{ not json"));
        QVERIFY2(run.log.contains(QStringLiteral(
                     "WARN: the installation record cannot be read: it is not JSON. The current "
                     "app.asar is kept as the backup; original.app.asar stays as it is.")),
            qPrintable(run.log.join(u'\n')));
        // An archive that cannot be accounted for never becomes the kept original.
        QVERIFY(!QFileInfo::exists(backups() + QStringLiteral("/original.app.asar")));
    }
    // The first run has written a fresh record in place of the broken one. A key this program does
    // not know is added to it, and the second install must carry it over instead of writing just
    // its own keys.
    std::optional<Json> record = LauncherFolder(_install.asar).read_record().json;
    QVERIFY(record);
    (*record)["kept_by_a_later_version"] = { { "x", 1 } };
    QVERIFY(LauncherFolder(_install.asar).write_record(*record));
    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    record = LauncherFolder(_install.asar).read_record().json;
    QVERIFY(record);
    QVERIFY((*record)["kept_by_a_later_version"]["x"] == Json(1));
}

// Install with the updater, then restore: the exact original bytes and time, no updater, the
// flag cleared, the record says so; a running launcher stops it before anything changes.
void TestInstallWorker::restore_brings_back_the_exact_original()
{
    // The archive gets an old time before the install, so that the restore can be checked to bring
    // back the time along with the bytes.
    QFile asar(_install.asar);
    QVERIFY(asar.open(QIODevice::ReadWrite));
    const QDateTime old_time = QDateTime::fromSecsSinceEpoch(1234567890);
    QVERIFY(asar.setFileTime(old_time, QFileDevice::FileModificationTime));
    asar.close();
    QVERIFY(!LauncherFolder(_install.asar).status().original_kept);
    {
        WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar")), true,
            _http->url(QStringLiteral("/updater.exe")))
                          .release());
        run.start();
        QVERIFY(run.wait());
        QCOMPARE(run.message, SUCCESS);
    }
    QVERIFY(LauncherFolder(_install.asar).status().original_kept);
    // The install has already cleared the flag. It is removed here so that the one found at the
    // end can only come from the restore.
    QVERIFY(QFile::remove(flag()));

    // Result and text are folded into one string, "+" for success and "-" for failure, so that a
    // single comparison covers both.
    const auto restore = [this](QStringList* log) {
        RestoreWorker worker(_install.asar);
        QString message;
        connect(&worker, &RestoreWorker::log, this, [log](const QString& l) { log->append(l); });
        connect(&worker, &RestoreWorker::finished, this,
            [&message](bool ok, const QString& m) { message = (ok ? u'+' : u'-') + m; });
        worker.run(); // on this thread: its signals arrive at once
        return message;
    };
    QStringList log;
    // The install has used up some checks, so the limit is set relative to the count: the very
    // next check finds the launcher running. Afterwards the mod build must still be in place.
    _running_from_check = _process_checks + 1; // the launcher runs
    QCOMPARE(restore(&log),
        QStringLiteral(
            "-RSI Launcher is still running. Please close it completely and try again."));
    QCOMPARE(read_file(_install.asar), _new_archive);

    _running_from_check = 1 << 30;
    log.clear();
    QCOMPARE(restore(&log), QStringLiteral("+The original RSI Launcher files were restored."));
    QCOMPARE(read_file(_install.asar), PREVIOUS);
    QCOMPARE(QFileInfo(_install.asar).lastModified(), old_time);
    // The updater goes with the mod, together with its sidecar, although there was an older
    // updater before the install.
    QVERIFY(!QFileInfo::exists(updater()));
    QVERIFY(!QFileInfo::exists(sidecar()));
    QVERIFY(read_file(flag()).contains("\"suppressed\": false"));
    QCOMPARE(temp_files(), QStringList());
    QCOMPARE(QDir(resources()).entryList({ QStringLiteral("*.jov.restore.*") }, QDir::Files),
        QStringList());
    QVERIFY2(log.contains(QStringLiteral("Original restored.")), qPrintable(log.join(u'\n')));
    // The record is kept and gets a mark of the restore instead of being deleted.
    const std::optional<Json> record = LauncherFolder(_install.asar).read_record().json;
    QVERIFY(record && (*record)["restored_at"].is_string());
    QCOMPARE(folder_state_line(LauncherFolder(_install.asar).status()),
        QStringLiteral("Original RSI Launcher files"));

    // A copy, not a second name: writing the archive in place leaves the original alone.
    QFile in_place(_install.asar);
    QVERIFY(in_place.open(QIODevice::ReadWrite));
    QCOMPARE(in_place.write("XXXX"), qint64(4));
    in_place.close();
    QCOMPARE(
        read_file(backups() + QLatin1Char('/') + QStringLiteral("original.app.asar")), PREVIOUS);
}

void TestInstallWorker::endings_after_the_backup_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("cause");
    // The common beginning of two causes. What follows is the system's own text, which differs
    // between platforms and is matched by ".+".
    const QString rename
        = QStringLiteral("could not rename .*app.asar.jov.tmp.* onto .*app.asar: ");
    QTest::newRow("launcher started again")
        << QStringLiteral("started") << STARTED_AGAIN
        << QStringLiteral("RSI Launcher.exe was running again before the replacement");
    QTest::newRow("rename refused: archive write-protected")
        << QStringLiteral("read-only") << REPLACE_REFUSED << rename + QStringLiteral(".+");
    QTest::newRow("rename failed: temp archive gone")
        << QStringLiteral("gone") << REPLACE_FAILED << rename + QStringLiteral(".+");
}

void TestInstallWorker::endings_after_the_backup()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QString, cause);
    auto worker = make_worker(
        _http->url(QStringLiteral("/app.asar")), true, _http->url(QStringLiteral("/updater.exe")));
    // The first check passes and the second, made after the backup, finds the launcher. Progress
    // has then reached 85 and the backup stays, although nothing was replaced.
    if (situation == QLatin1String("started"))
        _running_from_check = 2;
    // On Linux a plain rename asks for write permission on the folder, not on the file it
    // replaces. This row thus also fixes that a write-protected app.asar is refused there, as it
    // is on Windows.
    if (situation == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(
            _install.asar, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    if (situation == QLatin1String("gone")) {
        const QString folder = resources();
        // Step 13 is the last check point before the replacement. Removing the temp archive there
        // leaves nothing to rename, which is a failure of another kind than a refusal.
        worker->set_check_point_hook([folder](int step) {
            if (step != 13)
                return;
            for (const QString& t :
                QDir(folder).entryList({ QStringLiteral("app.asar.jov.tmp.*") }, QDir::Files))
                QFile::remove(folder + QLatin1Char('/') + t);
        });
    }
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, message);
    check_ending(run, Ending::after_backup, {});
    QCOMPARE(run.progress.last(), 85);
    // The updater is switched on in all three rows, yet no request may be made for it when the
    // build did not get into place.
    QCOMPARE(_http->request_count(QStringLiteral("/updater.exe")), 0);
    // "started": the backup step's lines come just before the cause.
    QCOMPARE(run.log.at(run.log.size() - 2),
        situation == QLatin1String("started")
            ? QStringLiteral("Kept the RSI Launcher's own app.asar as original.app.asar.")
            : QStringLiteral("Replacing app.asar… (keep RSI Launcher closed)"));
    check_cause(run.log, cause);
    QVERIFY(run.log.contains(
        QStringLiteral("Creating backup: ") + QFileInfo(*run.worker->backup_path()).fileName()));
}

void TestInstallWorker::updater_endings_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("cause");
    // The system's reason follows "onto": its words are not fixed, but there must be some.
    const QString rename
        = QStringLiteral("could not rename .*jov-updater.exe.jov.tmp.* onto .*jov-updater.exe: .+");
    QTest::newRow("updater 404") << QStringLiteral("404") << UPDATER_DOWNLOAD
                                 << QStringLiteral(
                                        "HTTP status: HTTP status 404 Not Found from {url}");
    QTest::newRow("updater zero bytes")
        << QStringLiteral("empty") << UPDATER_DOWNLOAD
        << QStringLiteral("other: Downloaded file is empty (0 bytes) from {url}");
    QTest::newRow("updater cut short")
        << QStringLiteral("close") << UPDATER_DOWNLOAD
        << QStringLiteral("body shorter than announced: body ended after {n} of {n} bytes from "
                          "{url} (.*)");
    // The cut then reaches the worker together with the headers, every time.
    QTest::newRow("updater cut right after its headers")
        << QStringLiteral("close at 0") << UPDATER_DOWNLOAD
        << QStringLiteral("body shorter than announced: body ended after 0 of {n} bytes from "
                          "{url}.*");
    QTest::newRow("updater stalls")
        << QStringLiteral("stall") << UPDATER_DOWNLOAD
        << QStringLiteral("no data: no data for 0.4 seconds from {url}");
    QTest::newRow("updater write-protected")
        << QStringLiteral("read-only") << UPDATER_REFUSED << rename;
    QTest::newRow("updater name taken by a folder")
        << QStringLiteral("folder") << UPDATER_FAILED << rename;
}

void TestInstallWorker::updater_endings()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QString, cause);
    Route route = Route::ok(Body::bytes(_updater_body));
    std::chrono::milliseconds timeout(5000);
    if (situation == QLatin1String("404"))
        route = Route::status_only(404);
    else if (situation == QLatin1String("empty"))
        route = Route::ok(Body::bytes({}));
    else if (situation == QLatin1String("close"))
        route.close_at = UPDATER_SIZE - 1;
    else if (situation == QLatin1String("close at 0"))
        route.close_at = 0;
    else if (situation == QLatin1String("stall")) {
        route.stall_at = 1000;
        timeout = std::chrono::milliseconds(400);
    } else if (situation == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(
            updater(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    else if (situation == QLatin1String("folder")) {
        // A folder with something in it has the name of the updater, so the rename cannot succeed
        // on any platform.
        QVERIFY(QFile::remove(updater()));
        QVERIFY(!make_file(updater() + QStringLiteral("/inside"), OLD_UPDATER).isEmpty());
    }
    _http->set_route(QStringLiteral("/updater.exe"), route);

    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar")), true,
        _http->url(QStringLiteral("/updater.exe")), timeout)
                      .release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, message);
    // First the folder's contents are checked, then the old updater is put back as a file. Without
    // that, check_ending would find a folder where it expects the old bytes.
    if (situation == QLatin1String("folder")) {
        QCOMPARE(read_file(updater() + QStringLiteral("/inside")), OLD_UPDATER);
        QVERIFY(QDir(updater()).removeRecursively());
        QVERIFY(!make_file(updater(), OLD_UPDATER).isEmpty());
    }
    check_ending(run, Ending::updater, _new_archive);
    // A download that completed says whether it could be verified; the rename failed after.
    const bool downloaded = message == UPDATER_REFUSED || message == UPDATER_FAILED;
    // The line before the cause tells the two kinds of failure apart. After a complete download it
    // is the one about the checksum; otherwise it is the start of the step or a note about a
    // resumed transfer.
    const QString before = run.log.at(run.log.size() - 2);
    if (downloaded)
        QCOMPARE(before, QStringLiteral("The updater carries no checksum."));
    else
        QVERIFY2(before
                    == QStringLiteral("Updater installation is enabled. Downloading "
                                      "jov-updater.exe…")
                || before.startsWith(QLatin1String("Connection lost at ")),
            qPrintable(before));
    check_cause(run.log, cause, _http->url(QStringLiteral("/updater.exe")));
}

void TestInstallWorker::sidecar_failure_is_a_warning()
{
    QVERIFY(QFile::remove(sidecar()));
    // A folder that is not empty takes the place of the sidecar, so writing it must fail while the
    // updater itself can still be installed.
    QVERIFY(!make_file(sidecar() + QStringLiteral("/inside"), "x").isEmpty());
    WorkerRun run(make_worker(
        _http->url(QStringLiteral("/app.asar")), true, _http->url(QStringLiteral("/updater.exe")))
                      .release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    QVERIFY(run.ok);
    QCOMPARE(read_file(updater()), _updater_body);
    QCOMPARE(read_file(_install.asar), _new_archive);
    QCOMPARE(temp_files(), QStringList());
    // Counted from the end, the log closes with the warning, "Updater installed", a blank line and
    // "Installation completed.". The warning is therefore fourth from last and comes before the
    // updater is reported.
    const QString warn = run.log.at(run.log.size() - 4);
    QVERIFY2(warn.startsWith(QStringLiteral("WARN: could not write updater hash sidecar (")),
        qPrintable(warn));
    QVERIFY2(warn.endsWith(QStringLiteral(
                 "). Auto-update may refuse to start until Authenticode or sidecar is present.")),
        qPrintable(warn));
    // The fixed words at both ends make up 120 characters, so more than 130 means that a reason of
    // more than ten characters stands between the brackets.
    QVERIFY(warn.size() > 130); // the failure's description is in the parentheses
    QCOMPARE(run.log.at(run.log.size() - 3), QStringLiteral("Updater installed: jov-updater.exe"));
}

// --- stop requests ---------------------------------------------------------------------------

// --- redirects, causes, resume ---------------------------------------------------------------

void TestInstallWorker::redirect_chains_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("with_digest");
    QTest::addColumn<bool>("loop");
    const QList<QPair<Framing, const char*>> framings { { Framing::ContentLength, "length" },
        { Framing::Chunked, "chunked" }, { Framing::NoLength, "close-delimited" } };
    // Every number of hops from 0 to 5 meets each way of marking the end of a body, with and
    // without a digest: 6 times 3 times 2 gives 36 rows. The framing applies to the redirects as
    // well as to the final answer.
    for (int hops = 0; hops <= 5; ++hops) {
        for (const auto& [framing, name] : framings) {
            for (bool digest : { false, true }) {
                QTest::addRow("%d hops, %s, %s", hops, name, digest ? "digest" : "no digest")
                    << hops << int(framing) << digest << false;
            }
        }
    }
    QTest::newRow("loop of three") << 3 << int(Framing::Chunked) << false << true;
    QTest::newRow("eleven hops") << 11 << int(Framing::ContentLength) << true << false;
}

// Every hop is asked for once, its body never taken; the file is the final answer's bytes or
// the run fails with a cause that says why.
void TestInstallWorker::redirect_chains()
{
    QFETCH(int, hops);
    QFETCH(int, framing);
    QFETCH(bool, with_digest);
    QFETCH(bool, loop);
    Route final_route = Route::ok(archive_body(ARCHIVE_SIZE));
    final_route.framing = Framing(framing);
    _http->set_route(QStringLiteral("/final.asar"), final_route);
    for (int i = 0; i < hops; ++i) {
        // A chain of three reads /hop0, /hop1, /hop2, /final.asar. In the loop the last hop points
        // back to /hop0, so the final file can never be reached.
        const QString next = loop && i == hops - 1 ? QStringLiteral("/hop0")
            : i == hops - 1                        ? QStringLiteral("/final.asar")
                                                   : QStringLiteral("/hop%1").arg(i + 1);
        // A redirect with a body of its own, which must never reach the file.
        Route hop = Route::redirect(_http->url(next), i % 2 ? 307 : 302);
        // If a hop's body were written to the temp file, the 5000 letters would stand before the
        // archive and the comparison at the end would fail.
        hop.body = Body::bytes(QByteArray(5000, 'R'));
        hop.framing = Framing(framing);
        _http->set_route(QStringLiteral("/hop%1").arg(i), hop);
    }
    const QUrl start
        = _http->url(hops > 0 ? QStringLiteral("/hop0") : QStringLiteral("/final.asar"));
    auto worker = make_worker(start);
    if (with_digest) {
        InstallDetails details;
        details.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(_new_archive, QCryptographicHash::Sha256).toHex());
        worker->set_details(details);
    }
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());

    // Ten redirects are allowed, so eleven hops are the smallest number that goes too far. The
    // cause is the same as for a real loop; only the text in the log differs.
    const bool too_many = hops > MAX_REDIRECTS;
    if (loop || too_many) {
        QCOMPARE(run.message, GENERIC);
        QCOMPARE(run.worker->failure_cause(), FailureCause::redirect_loop);
        check_cause(run.log,
            loop ? QStringLiteral("redirect loop: .* redirects back to .*/hop0")
                 : QStringLiteral("redirect loop: more than 10 redirects from {url}"),
            start);
        check_ending(run, Ending::before_backup, {});
    } else if (Framing(framing) == Framing::NoLength && !with_digest) {
        QCOMPARE(run.message, GENERIC);
        QCOMPARE(run.worker->failure_cause(), FailureCause::other);
        check_cause(run.log,
            QStringLiteral("other: {url} sent no length and the manifest gives no checksum: a "
                           "cut connection could not be told from a complete file"),
            _http->url(QStringLiteral("/final.asar")));
        check_ending(run, Ending::before_backup, {});
    } else {
        QCOMPARE(run.message, SUCCESS);
        QCOMPARE(run.worker->failure_cause(), FailureCause::none);
        check_ending(run, Ending::success_without_updater, _new_archive);
    }
    // Every hop asked for in turn, and the final file only when it is taken. (Qt itself sends
    // a request once more when the server's close reaches it before it read the answer: a
    // close-delimited redirect can be asked for twice, but never read.)
    for (int i = 0; i < std::min(hops, MAX_REDIRECTS + 1); ++i)
        QVERIFY(_http->request_count(QStringLiteral("/hop%1").arg(i)) >= 1);
    // Holds too where the answer without a length is refused: the worker has to ask for the file
    // to learn that it gives no length.
    QCOMPARE(_http->request_count(QStringLiteral("/final.asar")) > 0, !(loop || too_many));
}

void TestInstallWorker::failure_causes_data()
{
    // The sentence is what a user may be shown, the cause is what the code decides by. Both are
    // fixed here, so a new wording or a new number for a cause shows up in one place.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("untrusted certificate")
        << QStringLiteral("untrusted") << int(FailureCause::tls_untrusted)
        << QStringLiteral("The download server's certificate is not trusted: a program on this "
                          "computer or network may intercept secure connections.");
    QTest::newRow("proxy asks for credentials")
        << QStringLiteral("407") << int(FailureCause::proxy_credentials)
        << QStringLiteral("The network's proxy asks for credentials (407), which this program "
                          "cannot give; please use another network or download the build by "
                          "other means.");
    QTest::newRow("server resets the connection")
        << QStringLiteral("reset") << int(FailureCause::connection_reset)
        << QStringLiteral("The connection to the download server was cut; please check your "
                          "internet connection and try again.");
    QTest::newRow("nobody listening")
        << QStringLiteral("refused") << int(FailureCause::connection_refused)
        << QStringLiteral("The download server refused the connection; it may be down for a "
                          "while, please try again later.");
    QTest::newRow("name not found")
        << QStringLiteral("no name") << int(FailureCause::name_not_found)
        << QStringLiteral("The download server's name could not be found; please check your "
                          "internet connection.");
    QTest::newRow("404") << QStringLiteral("404") << int(FailureCause::http_status)
                         << QStringLiteral("The build is no longer at its address (the download "
                                           "server answered with HTTP status 404 (Not Found)); "
                                           "refresh the list of builds, the catalogue may name "
                                           "a new one.");
    QTest::newRow("503") << QStringLiteral("503") << int(FailureCause::http_status)
                         << QStringLiteral("The download server is busy (HTTP status 503 "
                                           "(Service Unavailable)); please try again in a few "
                                           "minutes.");
    QTest::newRow("500") << QStringLiteral("500") << int(FailureCause::http_status)
                         << QStringLiteral("The download server answered with HTTP status 500 "
                                           "(Internal Server Error).");
    QTest::newRow("body cut every time")
        << QStringLiteral("cut") << int(FailureCause::body_short)
        << QStringLiteral("The download ended before the whole file had arrived; please try "
                          "again.");
    // Resumed, the answers announce the whole size (Content-Range): a cut is a short body.
    QTest::newRow("chunked body cut every time")
        << QStringLiteral("chunked cut") << int(FailureCause::body_short)
        << QStringLiteral("The download ended before the whole file had arrived; please try "
                          "again.");
    QTest::newRow("stall every time")
        << QStringLiteral("stall") << int(FailureCause::no_data)
        << QStringLiteral("The download server sent no data for 0.4 seconds; please check your "
                          "internet connection and try again.");
    QTest::newRow("size other than the manifest's")
        << QStringLiteral("size") << int(FailureCause::size_mismatch)
        << QStringLiteral("The downloaded file does not have the size the catalogue gives: it "
                          "was damaged on the way or changed on the server.");
    QTest::newRow("read-only folder")
        << QStringLiteral("read-only") << int(FailureCause::folder_not_writable)
        << QStringLiteral("The launcher's folder cannot be written: it is read-only or you do "
                          "not have permission.");
    QTest::newRow("redirect refused")
        << QStringLiteral("remote redirect") << int(FailureCause::redirect_refused)
        << QStringLiteral("The download address sent this program on to an address it does not "
                          "fetch from (not secure, or not the same kind of address).");
}

// Each failure is named: the log's cause line begins with the cause's name, and the worker
// gives the cause and its sentence after `finished`, beside the fixed message.
void TestInstallWorker::failure_causes()
{
    QFETCH(QString, situation);
    QFETCH(int, cause);
    QFETCH(QString, sentence);
    const QString path = QStringLiteral("/broken.asar");
    Route route = Route::ok(archive_body(ARCHIVE_SIZE));
    std::unique_ptr<LoopbackServer> other;
    std::unique_ptr<TmpfsMount> mount;
    QUrl url = _http->url(path);
    std::chrono::milliseconds timeout(5000);
    InstallDetails details;
    std::unique_ptr<SystemProxyInEnvironment> system_proxy;

    // No TrustTestCertificate is made in this case, so the server's certificate is unknown to the
    // system and the handshake must fail.
    if (situation == QLatin1String("untrusted")) {
        JOV_SKIP_WITHOUT_HTTPS();
        other = std::make_unique<LoopbackServer>(LoopbackServer::Https);
        QVERIFY(other->start());
        other->set_route(path, route);
        url = other->url(path);
    } else if (situation == QLatin1String("407")) {
#ifdef Q_OS_WIN
        QSKIP("Windows takes its proxy from the user's internet settings, not from the "
              "environment");
#endif
        // The system's proxy wants credentials; Qt asks a proxy to tunnel to an https host.
        other = std::make_unique<LoopbackServer>();
        QVERIFY(other->start());
        Route need = Route::status_only(407);
        need.headers.append({ QByteArrayLiteral("Proxy-Authenticate"),
            QByteArrayLiteral("Basic realm=\"jov-test\"") });
        // A client that wants a tunnel names the host and port as its target and not a path. That
        // is why the route has this form. The host itself is never looked up by the test, as the
        // proxy answers first.
        other->set_route(QStringLiteral("jov-download.invalid:443"), need);
        system_proxy = std::make_unique<SystemProxyInEnvironment>(other->url(QString()));
        url = QUrl(QStringLiteral("https://jov-download.invalid") + path);
    } else if (situation == QLatin1String("reset")) {
#ifdef Q_OS_WIN
        // Under Wine a reset that comes before any byte reaches the waiting socket only now and
        // then (2 of 3 runs saw no data until the time-out instead); still to be checked on
        // Windows itself.
        QSKIP("Wine does not always report a reset before the headers to the waiting socket");
#endif
        route.reset_before_headers = true;
    } else if (situation == QLatin1String("refused")) {
        LoopbackServer gone;
        QVERIFY(gone.start());
        url = gone.url(path);
        gone.stop();
    } else if (situation == QLatin1String("no name")) {
        // Names ending in .invalid are reserved and never resolve, so this fails with or without a
        // network.
        url = QUrl(QStringLiteral("https://jov-download.invalid") + path);
    } else if (situation == QLatin1String("404") || situation == QLatin1String("500")
        || situation == QLatin1String("503")) {
        route = Route::status_only(situation.toInt(), "nothing here");
    } else if (situation.endsWith(QLatin1String("cut"))) {
        // A list longer than the number of attempts, so that each one is cut. The server supports
        // ranges and gives an ETag, so the worker resumes again and again and gives up with the
        // cause of the last cut.
        route.cuts = QList<qint64>(MANY_CUTS, ARCHIVE_SIZE / 2);
        route.ranges = true;
        route.headers.append({ QByteArrayLiteral("ETag"), QByteArrayLiteral("\"v1\"") });
        if (situation.startsWith(QLatin1String("chunked")))
            route.framing = Framing::Chunked;
    } else if (situation == QLatin1String("stall")) {
        route.cuts = QList<qint64>(MANY_CUTS, 300000);
        route.cut_kind = Route::Cut::stall;
        route.ranges = true;
        route.headers.append({ QByteArrayLiteral("ETag"), QByteArrayLiteral("\"v1\"") });
        timeout = std::chrono::milliseconds(400);
    } else if (situation == QLatin1String("size")) {
        // One byte less than the server sends. There is no digest in this row, so the size alone
        // has to give the mismatch.
        details.size = ARCHIVE_SIZE - 1;
    } else if (situation == QLatin1String("read-only")) {
#ifdef Q_OS_WIN
        QSKIP("a folder's permission bits do not stop writes on Windows");
#else
        if (::geteuid() == 0) {
            // Root writes through permissions; a read-only mount stops it.
            mount = std::make_unique<TmpfsMount>(resources(), 8 << 20);
            // The mount has covered the folder, so all starting files are made again, and only
            // then is it turned read-only.
            if (!mount->mounted())
                QSKIP("cannot mount a tmpfs here");
            QVERIFY(!make_file(_install.asar, PREVIOUS).isEmpty());
            QVERIFY(!make_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME, EARLIER_BACKUP)
                         .isEmpty());
            QVERIFY(!make_file(updater(), OLD_UPDATER).isEmpty());
            QVERIFY(!make_file(sidecar(), OLD_SIDECAR).isEmpty());
            QVERIFY(mount->remount_read_only());
        } else {
            QVERIFY(QFile::setPermissions(resources(),
                QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        }
#endif
    } else if (situation == QLatin1String("remote redirect")) {
        route = Route::redirect(QUrl(QStringLiteral("http://jov-download.invalid/app.asar")));
    }
    _http->set_route(path, route);

    auto worker = make_worker(url, false, QUrl(), timeout);
    worker->set_details(details);
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    // check_ending and cleanup need the folder writable again when its permissions were taken. A
    // read-only mount is left alone, since it goes with its object.
    if (!mount)
        QFile::setPermissions(resources(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!run.ok);
    QCOMPARE(int(run.worker->failure_cause()), cause);
    QCOMPARE(failure_sentence(run.worker->failure()), sentence);
    // The log names the cause by the same function the code offers, so this comparison covers the
    // form of the line, while the number above covers the cause itself.
    const QString name = failure_cause_name(FailureCause(cause));
    QVERIFY2(run.log.last().startsWith(QStringLiteral("Cause: ") + name + QLatin1Char(':')),
        qPrintable(run.log.last()));
    // The worker's own message stays the fixed one.
    QCOMPARE(run.message,
        FailureCause(cause) == FailureCause::size_mismatch
            ? QStringLiteral("The downloaded build is damaged (its checksum does not match). "
                             "Nothing was changed.")
            : GENERIC);
    check_ending(run, Ending::before_backup, {});
}

void TestInstallWorker::resume_after_cuts_data()
{
    // `cuts`: where each request's body ends early; `ranges`: the server answers ranges;
    // `validator`: "etag", "last-modified" or "changed" (the ETag differs from the second
    // answer on, with another body); `expect_ok`, then how many requests, and the Range of the
    // second one (-1: none).
    QTest::addColumn<QList<qint64>>("cuts");
    // The number of requests is normally one more than the cuts: three cuts need four requests. A
    // list of twenty cuts outlasts the allowed attempts, so there the limit itself is the expected
    // number.
    QTest::addColumn<int>("cut_kind");
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<QString>("validator");
    QTest::addColumn<bool>("expect_ok");
    QTest::addColumn<int>("requests");
    // 1315041 / 4 gives 328760. The cuts at one, two and three quarters are offsets in the whole
    // file and not lengths of single answers, so each answer gets a quarter further than the one
    // before.
    const qint64 quarter = ARCHIVE_SIZE / 4;
    const int close = int(Route::Cut::close);
    const int length = int(Framing::ContentLength);
    QTest::newRow("cut at 25 %") << QList<qint64> { quarter } << close << length << true
                                 << QStringLiteral("etag") << true << 2;
    QTest::newRow("cut three times") << QList<qint64> { quarter, 2 * quarter, 3 * quarter } << close
                                     << length << true << QStringLiteral("etag") << true << 4;
    QTest::newRow("cut four times, the fifth whole")
        << QList<qint64> { 1000, 2000, 3000, 4000 } << close << length << true
        << QStringLiteral("last-modified") << true << 5;
    QTest::newRow("cut every time") << QList<qint64>(MANY_CUTS, 1000) << close << length << true
                                    << QStringLiteral("etag") << false << MAX_DOWNLOAD_ATTEMPTS;
    QTest::newRow("reset at 25 %") << QList<qint64> { quarter } << int(Route::Cut::reset) << length
                                   << true << QStringLiteral("etag") << true << 2;
    QTest::newRow("stall at 25 %") << QList<qint64> { quarter } << int(Route::Cut::stall) << length
                                   << true << QStringLiteral("etag") << true << 2;
    QTest::newRow("chunked, cut at 25 %")
        << QList<qint64> { quarter } << close << int(Framing::Chunked) << true
        << QStringLiteral("etag") << true << 2;
    QTest::newRow("no ranges: once more from zero") << QList<qint64> { quarter } << close << length
                                                    << false << QStringLiteral("etag") << true << 2;
    QTest::newRow("no ranges, cut again: fails")
        << QList<qint64>(MANY_CUTS, quarter) << close << length << false << QStringLiteral("etag")
        << false << 3;
    QTest::newRow("file changed: from zero") << QList<qint64> { quarter } << close << length << true
                                             << QStringLiteral("changed") << true << 2;
}

// A cut transfer goes on from the byte reached, on the same temp file, with the digest kept
// over the attempts; a server that cannot do so gets one more try from zero.
void TestInstallWorker::resume_after_cuts()
{
    QFETCH(QList<qint64>, cuts);
    QFETCH(int, cut_kind);
    QFETCH(int, framing);
    QFETCH(bool, ranges);
    QFETCH(QString, validator);
    QFETCH(bool, expect_ok);
    QFETCH(int, requests);

    Route route = Route::ok(archive_body(ARCHIVE_SIZE));
    route.cuts = cuts;
    route.cut_kind = Route::Cut(cut_kind);
    route.framing = Framing(framing);
    route.ranges = ranges;
    // Small pieces let the bytes before a cut reach the client bit by bit, so that most of them
    // are read before the connection goes.
    route.piece_size = 16 * 1024;
    QByteArray expected = _new_archive;
    if (validator == QLatin1String("last-modified"))
        route.headers.append({ QByteArrayLiteral("Last-Modified"),
            QByteArrayLiteral("Tue, 15 Dec 2026 10:00:00 GMT") });
    else
        route.headers.append({ QByteArrayLiteral("ETag"), QByteArrayLiteral("\"v1\"") });
    // From the second answer on there is another file with another ETag. The bytes already on disk
    // belong to the old one and must be dropped, so the digest in the manifest is that of the new
    // file.
    if (validator == QLatin1String("changed")) {
        route.etag_later = QByteArrayLiteral("\"v2\"");
        expected = archive_bytes(ARCHIVE_SIZE, 0, ARCHIVE_SIZE, 777);
        route.body_later = Body::bytes(expected);
    }
    _http->set_route(QStringLiteral("/app.asar"), route);
    // A stall is noticed only by the time-out, so it is short in those rows. The others keep 5
    // seconds, so that a slow machine does not cause a cut nobody planned.
    const std::chrono::milliseconds timeout(Route::Cut(cut_kind) == Route::Cut::stall ? 400 : 5000);
    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")), false, QUrl(), timeout);
    InstallDetails details;
    details.sha256 = QString::fromLatin1(
        QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
    details.size = ARCHIVE_SIZE;
    worker->set_details(details);
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());

    const QList<ReceivedRequest> got = _http->requests();
    // Qt sends a request again by itself when the connection closes before it read the
    // answer, and a cut can come earlier than planned (the bytes Qt held back are lost with
    // the connection): a run may take more requests than planned, never fewer.
    QVERIFY2(got.size() >= requests, qPrintable(QString::number(got.size())));
    // The first request has nothing to go on from and must ask for the whole file.
    QVERIFY(!got.first().has_header("Range"));
    if (expect_ok) {
        QCOMPARE(run.message, SUCCESS);
        check_ending(run, Ending::success_without_updater, expected);
        QVERIFY(run.log.contains(QStringLiteral("Checksum verified (SHA-256).")));
    } else {
        QCOMPARE(run.message, GENERIC);
        check_ending(run, Ending::before_backup, {});
    }
    // The second request asks for the rest, validated by what the first answer gave.
    const auto asks_range = std::find_if(
        got.cbegin(), got.cend(), [](const ReceivedRequest& r) { return r.has_header("Range"); });
    if (ranges && Route::Cut(cut_kind) == Route::Cut::close) {
        QVERIFY(asks_range != got.cend());
        // From the byte reached: Qt may drop what it still held back when the connection
        // closed, never more.
        const QRegularExpressionMatch range
            = QRegularExpression(QStringLiteral("^bytes=(\\d+)-$"))
                  .match(QString::fromLatin1(asks_range->header("Range")));
        QVERIFY2(range.hasMatch(), asks_range->header("Range").constData());
        const qint64 from = range.captured(1).toLongLong();
        QVERIFY2(from > 0 && from <= cuts.first(), qPrintable(range.captured(1)));
        // If-Range makes the server send the rest only if the file is still the same. The value
        // has to be the one from the first answer, whichever of the two kinds that was.
        QCOMPARE(asks_range->header("If-Range"),
            validator == QLatin1String("last-modified")
                ? QByteArrayLiteral("Tue, 15 Dec 2026 10:00:00 GMT")
                : QByteArrayLiteral("\"v1\""));
        // The percentage is cut to a whole number: from 328760 of 1315041 bytes it is 24, not 25.
        // It is worked out from the offset really asked for, as that may lie before the planned
        // cut.
        QVERIFY2(
            run.log.contains(QStringLiteral("Connection lost at %1 %; resuming (attempt 2 of 5)…")
                                 .arg(from * 100 / ARCHIVE_SIZE)),
            qPrintable(run.log.join(QLatin1Char('\n'))));
    }
    if (!ranges || validator == QLatin1String("changed"))
        QVERIFY(run.log.contains(
            QStringLiteral("The server sent the whole file again; starting over.")));
    // The bar never goes back (after the first 1, which the download's own 0 follows).
    for (qsizetype i = 2; i < run.progress.size(); ++i)
        QVERIFY2(run.progress.at(i) >= run.progress.at(i - 1),
            qPrintable(
                QStringLiteral("%1 after %2").arg(run.progress.at(i)).arg(run.progress.at(i - 1))));
}

void TestInstallWorker::install_from_file_data()
{
    // The fourth row offers the right file and must still fail: without a digest in the manifest
    // there is nothing that could tell it from another one.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("with_digest");
    QTest::addColumn<bool>("expect_ok");
    QTest::newRow("the right file") << QStringLiteral("right") << true << true;
    QTest::newRow("another file") << QStringLiteral("wrong") << true << false;
    QTest::newRow("a shorter file") << QStringLiteral("short") << true << false;
    QTest::newRow("no digest in the manifest") << QStringLiteral("right") << false << false;
    QTest::newRow("no such file") << QStringLiteral("missing") << true << false;
}

// A file the player already has is checked against the manifest and installed by the same
// steps; nothing is downloaded, and a wrong file changes nothing.
void TestInstallWorker::install_from_file()
{
    QFETCH(QString, file);
    QFETCH(bool, with_digest);
    QFETCH(bool, expect_ok);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString source = elsewhere.filePath(QStringLiteral("build.asar"));
    if (file != QLatin1String("missing")) {
        // The wrong file differs in a single bit and has the right size, so the digest alone can
        // find it. The short one lacks its last byte.
        QByteArray bytes = _new_archive;
        if (file == QLatin1String("wrong"))
            bytes[1000] = char(bytes[1000] ^ 1);
        else if (file == QLatin1String("short"))
            bytes.chop(1);
        QVERIFY(!make_file(source, bytes).isEmpty());
    }
    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")));
    InstallDetails details;
    if (with_digest)
        details.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(_new_archive, QCryptographicHash::Sha256).toHex());
    details.size = ARCHIVE_SIZE;
    worker->set_details(details);
    // The address given above stays set, but it must not be used; the empty list of requests below
    // proves that.
    worker->set_source_file(source);
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(_http->requests().size(), 0);
    if (expect_ok) {
        QCOMPARE(run.message, SUCCESS);
        check_ending(run, Ending::success_without_updater, _new_archive);
    } else {
        QVERIFY(!run.ok);
        check_ending(run, Ending::before_backup, {});
    }
}

void TestInstallWorker::stop_requests_data()
{
    // `when` is read as a small language: "before" stops ahead of the start, the two "pause" words
    // stop while the server holds the body, "log:" stops at the first line with that beginning,
    // and "point:" stops at the check point with that number.
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("with_updater");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("ending");
    QTest::addColumn<bool>("backups_elsewhere"); // no link possible: the backup is a copy
    QTest::newRow("before the archive download")
        << QStringLiteral("before") << true << CANCELED << int(Ending::before_backup) << false;
    QTest::newRow("during the archive download") << QStringLiteral("archive pause") << true
                                                 << CANCELED << int(Ending::before_backup) << false;
    QTest::newRow("after the last piece of the archive")
        << QStringLiteral("log:Download finished.") << true << CANCELED
        << int(Ending::before_backup) << false;
    // The same moment gives two endings. A link is made in one step, so the backup is complete
    // when the stop is noticed. A copy takes time and is given up, so the run counts as one
    // without a backup and the earlier one stays.
    QTest::newRow("during the backup step") << QStringLiteral("log:Creating backup: ") << true
                                            << CANCELED << int(Ending::after_backup) << false;
    QTest::newRow("during the backup copy") << QStringLiteral("log:Creating backup: ") << true
                                            << CANCELED << int(Ending::backup_failed) << true;
    // Once the replacement begins, a stop no longer ends it. With no updater to follow, nothing is
    // left to cancel and the run reports success.
    QTest::newRow("after step 13, no updater")
        << QStringLiteral("log:Replacing app.asar") << false << SUCCESS
        << int(Ending::success_without_updater) << false;
    // A stop in the updater step is a cancel that leaves the new build in place.
    QTest::newRow("after step 13, updater follows")
        << QStringLiteral("log:Replacing app.asar") << true << UPDATER_CANCELED
        << int(Ending::updater) << false;
    QTest::newRow("during the updater download")
        << QStringLiteral("updater pause") << true << UPDATER_CANCELED << int(Ending::updater)
        << false;
    QTest::newRow("after the updater download, before its check point")
        << QStringLiteral("point:17") << true << UPDATER_CANCELED << int(Ending::updater) << false;
    // The last check point has passed, so the updater is finished with its sidecar instead of
    // leaving the two out of step.
    QTest::newRow("after the updater's check point")
        << QStringLiteral("log:Updater integrity sidecar") << true << SUCCESS
        << int(Ending::success_with_updater) << false;
}

void TestInstallWorker::stop_requests()
{
    QFETCH(QString, when);
    QFETCH(bool, with_updater);
    QFETCH(QString, message);
    QFETCH(int, ending);
    QFETCH(bool, backups_elsewhere);

    std::unique_ptr<TmpfsMount> mount;
    if (backups_elsewhere) {
        mount = std::make_unique<TmpfsMount>(backups(), 8 << 20);
        if (!mount->mounted())
            QSKIP("cannot mount a tmpfs here (needs root); the copied backup is not run");
        QVERIFY(!make_file(backups() + QLatin1Char('/') + EARLIER_BACKUP_NAME, EARLIER_BACKUP)
                     .isEmpty());
    }
    const bool archive_pause = when == QLatin1String("archive pause");
    const bool updater_pause = when == QLatin1String("updater pause");
    if (archive_pause) {
        Route route = Route::ok(archive_body(ARCHIVE_SIZE));
        // Two full pieces and 100 bytes, 524388 in all. The worker has written a short third piece
        // and is waiting for more when the stop comes.
        route.pause_at = 2 * 262144 + 100;
        _http->set_route(QStringLiteral("/app.asar"), route);
    }
    if (updater_pause) {
        Route route = Route::ok(Body::bytes(_updater_body));
        route.pause_at = 300000;
        _http->set_route(QStringLiteral("/updater.exe"), route);
    }

    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")), with_updater,
        _http->url(QStringLiteral("/updater.exe")));
    InstallWorker* w = worker.get();
    const auto probe = ProgressProbe::attach(w, resources());
    // Asked for before run() has begun. The request must be remembered, not reset at the start.
    if (when == QLatin1String("before"))
        w->stop();
    if (when.startsWith(QLatin1String("log:"))) {
        // Placed exactly: the request is made on the worker's thread as the line is logged.
        const QString line = when.mid(4);
        connect(
            w, &InstallWorker::log, w,
            [w, line](const QString& l) {
                if (l.startsWith(line))
                    w->stop();
            },
            Qt::DirectConnection);
    }
    if (when.startsWith(QLatin1String("point:"))) {
        const int step = when.mid(6).toInt();
        // Runs on the worker's thread just as the check point is passed, so the step looks at the
        // stop request with no delay in between.
        w->set_check_point_hook([w, step](int s) {
            if (s == step)
                w->stop();
        });
    }

    WorkerRun run(worker.release());
    QSignalSpy paused(_http.get(), &LoopbackServer::paused);
    run.start();
    int reports_at_stop = -1;
    if (archive_pause || updater_pause) {
        QVERIFY(paused.wait(20000));
        // Everything before the pause is read and reported; the server holds the rest, so the
        // next piece can only come after the request.
        QTRY_COMPARE_WITH_TIMEOUT(
            probe->last_bytes(), archive_pause ? 2 * 262144 + 100 : 300000, 20000);
        // Taken while the server holds the rest, so no further report can be under way. The same
        // number after the run shows that nothing was read once the stop was asked for.
        reports_at_stop = int(probe->reports().size());
        run.worker->stop();
        QVERIFY(run.wait()); // ends without waiting for the rest of the body
        // Lets the server go on for the tests that follow, after the worker has already gone.
        _http->release();
    } else {
        QVERIFY(run.wait());
    }

    QCOMPARE(run.message, message);
    // The new archive is handed over in every row; check_ending uses it only where the ending has
    // a replaced app.asar.
    check_ending(run, Ending(ending), _new_archive);
    if (reports_at_stop >= 0)
        QCOMPARE(int(probe->reports().size()), reports_at_stop); // no piece read after the request
    if (when == QLatin1String("before")) {
        // The run says that the download starts and gives its first value, then sees the request.
        // No piece has been read.
        QCOMPARE(run.progress, QList<int> { 1 });
        QCOMPARE(run.log.last(), QStringLiteral("Starting download…"));
    }
    // The rest of the checks fix how far the bar came: 72 once the download is finished, 85 after
    // the backup, 99 when the updater is there but not installed.
    if (when == QLatin1String("log:Download finished."))
        QCOMPARE(run.progress.last(), 72);
    if (Ending(ending) == Ending::after_backup)
        QCOMPARE(run.progress.last(), 85);
    if (when == QLatin1String("point:17"))
        QVERIFY(run.progress.last() == 99);
}

// Stopped after the backup and the kept original were made as second names of app.asar: when
// the launcher then writes app.asar in place (as update installers do), neither changes.
void TestInstallWorker::no_name_shared_with_app_asar_after_a_stop()
{
    // Makes sure that the original examined below was made by this run.
    QVERIFY(!QFileInfo::exists(backups() + QStringLiteral("/original.app.asar")));
    auto worker = make_worker(_http->url(QStringLiteral("/app.asar")));
    InstallWorker* w = worker.get();
    // At step 13 both the backup and the original exist, and app.asar has not been replaced. In a
    // finished run the rename would part it from its links; here the worker has to do that itself
    // before it ends.
    w->set_check_point_hook([w](int step) {
        if (step == 13)
            w->stop();
    });
    WorkerRun run(worker.release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, CANCELED);
    QVERIFY2(run.log.contains(BACKUP_BY_LINK), "the backup was made as a link here");
    const QString original = backups() + QStringLiteral("/original.app.asar");
    QVERIFY(run.worker->backup_path());
    QCOMPARE(read_file(*run.worker->backup_path()), PREVIOUS);
    QCOMPARE(read_file(original), PREVIOUS);

    // Written without cutting the file, as in the tests above. Four changed bytes would show up in
    // each name that still shares the data.
    QFile in_place(_install.asar);
    QVERIFY(in_place.open(QIODevice::ReadWrite));
    QCOMPARE(in_place.write("XXXX"), qint64(4));
    in_place.close();
    QCOMPARE(read_file(*run.worker->backup_path()), PREVIOUS);
    QCOMPARE(read_file(original), PREVIOUS);
    QCOMPARE(temp_files(), QStringList());
}

void TestInstallWorker::endless_body_until_stopped()
{
    // A body that never ends and announces no length: the download goes on, reading one piece
    // at a time, its progress stays within the share of an unknown length, and a stop request
    // ends it like any other.
    Route route = Route::ok(Body::pattern(qint64(1) << 50));
    // Chunked framing has no length, and at 1 << 50 bytes the body could never be sent in full, so
    // the run can end by the stop request alone.
    route.framing = Framing::Chunked;
    _http->set_route(QStringLiteral("/endless.asar"), route);
    auto worker = make_worker(_http->url(QStringLiteral("/endless.asar")), true,
        _http->url(QStringLiteral("/updater.exe")));
    const auto probe = ProgressProbe::attach(worker.get(), resources());
    WorkerRun run(worker.release());
    run.start();
    // Waits until more than 8 MiB are on disk, which is beyond thirty pieces. With 3 for each MiB
    // the bar stands at about 24, well below its limit of 60.
    QTRY_VERIFY_WITH_TIMEOUT(probe->last_bytes() > 8 * 1024 * 1024, 60000);
    run.worker->stop();
    QVERIFY(run.wait());
    QCOMPARE(run.message, CANCELED);
    check_ending(run, Ending::before_backup, {});
    for (const ProgressProbe::Report& r : probe->reports(QStringLiteral("archive")))
        QVERIFY2(r.value >= 0 && r.value <= 60, qPrintable(QString::number(r.value)));
    QCOMPARE(_http->request_count(QStringLiteral("/updater.exe")), 0);
}

void TestInstallWorker::stale_temp_downloads_removed()
{
    // The id of a process that has ended: what a killed run leaves its temp files under.
    QProcess probe;
#ifdef Q_OS_WIN
    probe.start(QStringLiteral("cmd.exe"), { QStringLiteral("/c"), QStringLiteral("exit") });
#else
    probe.start(QStringLiteral("/bin/true"));
#endif
    // The id has to be read between start and end: QProcess gives 0 once the process has finished.
    // Waiting for the end afterwards makes sure that the id belongs to no running process when the
    // worker looks.
    QVERIFY(probe.waitForStarted(60000));
    const qint64 dead_pid = probe.processId();
    QVERIFY(probe.waitForFinished(60000));

    // The same form as the names of a real run, with a stamp years back. Only the process id tells
    // the stale files from the live one, which has the same stamp.
    const QString stale = QStringLiteral("app.asar.jov.tmp.%1.20200101_000000").arg(dead_pid);
    const QString stale_updater
        = QStringLiteral("jov-updater.exe.jov.tmp.%1.20200101_000000").arg(dead_pid);
    // A live process's download (this test's own) and other names stay.
    const QString live = QStringLiteral("app.asar.jov.tmp.%1.20200101_000000")
                             .arg(QCoreApplication::applicationPid());
    const QString other = QStringLiteral("app.asar.jov.tmp.notes");
    for (const QString& name : { stale, stale_updater, live, other })
        QVERIFY(!make_file(resources() + QLatin1Char('/') + name, "left").isEmpty());

    WorkerRun run(make_worker(_http->url(QStringLiteral("/app.asar"))).release());
    run.start();
    QVERIFY(run.wait());
    QCOMPARE(run.message, SUCCESS);
    // The folder is listed after a successful run, whose own temp files are gone, so what is left
    // are the two files that had to be spared.
    QStringList left = temp_files();
    left.sort();
    QStringList expected { live, other };
    expected.sort();
    QCOMPARE(left, expected);
    QVERIFY(
        run.log.contains(QStringLiteral("Removed a temp file left by an earlier run: ") + stale));
    QVERIFY(run.log.contains(
        QStringLiteral("Removed a temp file left by an earlier run: ") + stale_updater));
    for (const QString& name : { live, other })
        QVERIFY(QFile::remove(resources() + QLatin1Char('/') + name));
}

// No window system is needed, but an application object is: the queued signals and the servers
// depend on its event loop.
QTEST_GUILESS_MAIN(TestInstallWorker)
#include "tst_install_worker.moc"

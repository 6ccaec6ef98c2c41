// The install session with the real worker against the loopback server, in a fake launcher
// folder: each row is one decision of a run, from the compatibility verdict to its ending.
#include "core/catalogue/compatibility.h"
#include "core/install/install_session.h"
#include "core/install/launcher_folder.h"
#include "core/install/run_lock.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace jov;
using namespace jov::test;

namespace {

// What the server sends as the new build. The tests compare app.asar with these bytes or with
// FAKE_ASAR_CONTENT, so the archive's content alone shows whether a run replaced it, left it or
// put it back.
const QByteArray BUILD = asar_of("new build archive\n");
// Begins with MZ, the signature of a Windows executable. Being unlike BUILD, it cannot be mistaken
// for the archive when the updater file is read back.
const QByteArray UPDATER = QByteArrayLiteral("MZ updater\n");

// How the updater is served, and where the test asks the run to stop; `name_taken`: it is
// downloaded, but a folder holds its name, so it cannot be put in place.
enum class Updater { none, served, missing, stop_during_download, name_taken };

// Lower-case hex, as toHex() gives it. The requests carry digests in this form, computed from the
// very bytes the routes serve, so a complete download matches its digest.
QString sha256_hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// A path that cannot be opened reads as empty, so a missing file and a folder of that name both
// compare equal to QByteArray(). The updater check at the end of decisions() relies on this; an
// archive that has disappeared still fails, because its expected bytes are not empty.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test function runs once per row of the _data function that shares its name, with a fresh
// temporary folder for every row. The override of the process check is the one thing set outside a
// row's own objects, so it has to be cleared between rows.
class TestInstallSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every row, also after a failed check or an early return. One
    // override holds a reference to a counter local to its test function, so leaving it set would
    // let a later process check use a variable that no longer exists.
    void cleanup() { set_process_running_override({}); }
    void decisions_data();
    void decisions();
    void decision_with_a_given_run_state_data();
    void decision_with_a_given_run_state();
    void restore_goes_through_the_session_data();
    void restore_goes_through_the_session();
};

void TestInstallSession::decision_with_a_given_run_state_data()
{
    // Enum columns hold plain ints: the rows cast on the way in and the test casts back, and a
    // failed comparison prints the numbers.
    QTest::addColumn<int>("run_state"); // LauncherRunState
    QTest::addColumn<bool>("confirmed"); // the player said it is closed
    QTest::addColumn<int>("claim"); // ClaimOutcome
    QTest::newRow("running") << int(LauncherRunState::running) << false
                             << int(ClaimOutcome::launcher_running);
    // The player's word counts only where the run state is unknown. Here the launcher is known to
    // be running, so confirmed = true still ends in launcher_running, while the same flag turns
    // the unknown row below into ready.
    QTest::newRow("running, though confirmed")
        << int(LauncherRunState::running) << true << int(ClaimOutcome::launcher_running);
    QTest::newRow("not running") << int(LauncherRunState::not_running) << false
                                 << int(ClaimOutcome::ready);
    QTest::newRow("unknown") << int(LauncherRunState::unknown) << false
                             << int(ClaimOutcome::run_state_unknown);
    QTest::newRow("unknown, confirmed closed")
        << int(LauncherRunState::unknown) << true << int(ClaimOutcome::ready);
}

// The decision a front end takes with the run state it asked off its window's thread: the
// same as the blocking claim's, and it never asks the process list itself.
void TestInstallSession::decision_with_a_given_run_state()
{
    QFETCH(int, run_state);
    QFETCH(bool, confirmed);
    QFETCH(int, claim);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall inst = make_fake_install(dir.filePath(QStringLiteral("RSI Launcher")));
    QVERIFY(!inst.asar.isEmpty());
    // Atomic, so the count stays right whichever thread calls the override.
    std::atomic<int> asked = 0;
    // Answers "running" on purpose: a claim that did ask would be caught by the counter, and in
    // the ready rows it would also hear an answer that contradicts the state it was given.
    set_process_running_override([&asked](const QString&) {
        ++asked;
        return true;
    });

    InstallSession session;
    QCOMPARE(
        int(session.claim_with_run_state(inst.asar, false, LauncherRunState(run_state), confirmed)),
        claim);
    QCOMPARE(asked.load(), 0);
    // The lock is held whatever the launcher does: it is taken before the run state counts.
    QVERIFY(session.holds_lock());
    // The text explains a refusal, so it is empty exactly when the claim is ready.
    QCOMPARE(session.claim_text().isEmpty(), ClaimOutcome(claim) == ClaimOutcome::ready);

    // The blocking claim asks, and decides alike on the same answer.
    if (LauncherRunState(run_state) != LauncherRunState::unknown) {
        const bool running = LauncherRunState(run_state) == LauncherRunState::running;
        set_process_running_override([running](const QString&) { return running; });
        InstallSession blocking;
        // The first session still holds the lock of this same folder. Without the release the
        // second claim would meet a held lock instead of reaching the run state.
        session.release_lock();
        QCOMPARE(int(blocking.claim(inst.asar, false, confirmed)), claim);
    }
}

void TestInstallSession::decisions_data()
{
    // A row's values must follow the order of these columns. The three bools after the version
    // list have the same type, so swapping two of them would compile and quietly test another
    // case.
    QTest::addColumn<QStringList>("compatible_with"); // the build's launcher versions
    QTest::addColumn<bool>("launcher_running");
    QTest::addColumn<bool>("lock_held");
    QTest::addColumn<bool>("stop_during_build");
    QTest::addColumn<int>("updater");
    QTest::addColumn<bool>("answer"); // to the question after the updater step, if asked
    QTest::addColumn<int>("claim"); // ClaimOutcome; ready when the verdict refuses first
    // -1 means that no run starts, because the verdict or the claim refused first.
    QTest::addColumn<int>("outcome"); // SessionOutcome, when the run starts
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("changed"); // DiskChange of the ending
    QTest::addColumn<QByteArray>("archive");

    const QStringList fits { QStringLiteral("2.1.0") };
    const int ready = int(ClaimOutcome::ready);
    QTest::newRow("compatible, installed")
        << fits << false << false << false << int(Updater::none) << true << ready
        << int(SessionOutcome::installed) << true << int(DiskChange::archive_replaced) << BUILD;
    QTest::newRow("compatible, with the updater")
        << fits << false << false << false << int(Updater::served) << true << ready
        << int(SessionOutcome::installed) << true << int(DiskChange::archive_replaced) << BUILD;
    // The test asks about launcher 2.1.0, which is not in this list. It returns before it makes a
    // claim, so the ready in this row is never compared.
    QTest::newRow("not compatible: nothing starts")
        << QStringList { QStringLiteral("9.9.9") } << false << false << false << int(Updater::none)
        << true << ready << -1 << false << int(DiskChange::nothing) << FAKE_ASAR_CONTENT;
    QTest::newRow("launcher running") << fits << true << false << false << int(Updater::none)
                                      << true << int(ClaimOutcome::launcher_running) << -1 << false
                                      << int(DiskChange::nothing) << FAKE_ASAR_CONTENT;
    QTest::newRow("lock held by another run")
        << fits << false << true << false << int(Updater::none) << true
        << int(ClaimOutcome::lock_held) << -1 << false << int(DiskChange::nothing)
        << FAKE_ASAR_CONTENT;
    // The stop comes before app.asar is replaced, so there is nothing to decide: no question is
    // asked, and the launcher's own archive must still be there.
    QTest::newRow("stopped during the build download")
        << fits << false << false << true << int(Updater::none) << true << ready
        << int(SessionOutcome::canceled) << false << int(DiskChange::nothing) << FAKE_ASAR_CONTENT;
    // This row and the next make the same stop and differ only in the answer. True keeps the build
    // and counts as a success; false puts the backup back and does not, though both runs were
    // stopped by request.
    QTest::newRow("stopped in the updater step, build kept")
        << fits << false << false << false << int(Updater::stop_during_download) << true << ready
        << int(SessionOutcome::kept_without_updater) << true
        << int(DiskChange::archive_replaced_without_updater) << BUILD;
    QTest::newRow("stopped in the updater step, backup put back")
        << fits << false << false << false << int(Updater::stop_during_download) << false << ready
        << int(SessionOutcome::backup_restored) << false << int(DiskChange::restored)
        << FAKE_ASAR_CONTENT;
    QTest::newRow("updater missing, go on without it")
        << fits << false << false << false << int(Updater::missing) << true << ready
        << int(SessionOutcome::installed_without_updater) << true
        << int(DiskChange::archive_replaced_without_updater) << BUILD;
    // Only putting the updater in place failed: the same choice, a partial success.
    QTest::newRow("updater cannot be put in place, go on without it")
        << fits << false << false << false << int(Updater::name_taken) << true << ready
        << int(SessionOutcome::installed_without_updater) << true
        << int(DiskChange::archive_replaced_without_updater) << BUILD;
    QTest::newRow("updater missing, backup put back")
        << fits << false << false << false << int(Updater::missing) << false << ready
        << int(SessionOutcome::backup_restored) << false << int(DiskChange::restored)
        << FAKE_ASAR_CONTENT;
}

// A row leaves at the stage that refuses it: the verdict, then the claim, and only then a run with
// a possible question and an ending. Both early exits first check that the archive is untouched.
void TestInstallSession::decisions()
{
    QFETCH(QStringList, compatible_with);
    QFETCH(bool, launcher_running);
    QFETCH(bool, lock_held);
    QFETCH(bool, stop_during_build);
    QFETCH(int, updater);
    QFETCH(bool, answer);
    QFETCH(int, claim);
    QFETCH(int, outcome);
    QFETCH(bool, success);
    QFETCH(int, changed);
    QFETCH(QByteArray, archive);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall inst = make_fake_install(dir.filePath(QStringLiteral("RSI Launcher")));
    QVERIFY(!inst.asar.isEmpty());

    LoopbackServer server;
    QVERIFY(server.start());
    Route build = Route::ok(Body::bytes(BUILD));
    // The pause goes on one route only. On the build's route the stop arrives before anything is
    // installed; on the updater's route the build has already gone in, which is what makes the
    // question necessary.
    if (stop_during_build)
        build.pause_at = 4;
    server.set_route(QStringLiteral("/build.asar"), build);
    Route updater_route = Route::ok(Body::bytes(UPDATER));
    if (Updater(updater) == Updater::stop_during_download)
        updater_route.pause_at = 2;
    // The 404 comes back later as FailureCause::http_status in the ending.
    if (Updater(updater) == Updater::missing)
        updater_route = Route::status_only(404);
    server.set_route(QStringLiteral("/jov-updater.exe"), updater_route);

    // Declared outside the if so that the lock lives until the function returns; inside it, the
    // lock would be gone before the session makes its claim.
    std::unique_ptr<RunLock> other_run;
    if (lock_held)
        QVERIFY(other_run = RunLock::acquire(inst.resources));
    set_process_running_override([launcher_running](const QString&) { return launcher_running; });
    if (Updater(updater) == Updater::name_taken)
        QVERIFY(QDir().mkpath(inst.resources + QStringLiteral("/jov-updater.exe")));

    const Compatibility verdict = compatibility_of(QStringLiteral("2.1.0"), compatible_with);
    if (!may_install(verdict)) {
        // Checks the row as well: one that expects an outcome must not pass by leaving here.
        QCOMPARE(outcome, -1);
        QCOMPARE(read_all(inst.asar), archive);
        return;
    }

    InstallSession session;
    QCOMPARE(int(session.claim(inst.asar, updater != int(Updater::none))), claim);
    if (ClaimOutcome(claim) != ClaimOutcome::ready) {
        QVERIFY(!session.claim_text().isEmpty());
        QCOMPARE(read_all(inst.asar), archive);
        return;
    }
    QVERIFY(session.holds_lock());
    // The worker's own process checks see the launcher closed from here on.
    set_process_running_override([](const QString&) { return false; });

    InstallRequest request;
    request.asar_path = inst.asar;
    request.download_url = server.url(QStringLiteral("/build.asar")).toString();
    request.build_id = QStringLiteral("alpha:2.0");
    // The updater's URL and digest are filled in for every row; this flag is what says whether the
    // run wants them.
    request.auto_update = updater != int(Updater::none);
    request.updater_url = server.url(QStringLiteral("/jov-updater.exe")).toString();
    request.details.sha256 = sha256_hex(BUILD);
    request.details.updater_sha256 = sha256_hex(UPDATER);
    request.details.size = BUILD.size();
    request.details.project_id = QStringLiteral("alpha");
    request.details.project_name = QStringLiteral("Alpha");
    request.details.mod_version = QStringLiteral("2.0");

    // A stop while the server holds a body back: the same request the wizard's Cancel and
    // jov-cli's Ctrl+C make.
    connect(&server, &LoopbackServer::paused, &session, [&session, &server] {
        // Stop first, then release: the other way round, the rest of the body could arrive and the
        // step finish before the stop is seen.
        session.stop();
        server.release();
    });
    // Both spies are attached before start(), since a spy records only what is emitted after it
    // exists.
    QSignalSpy questions(&session, &InstallSession::question_asked);
    QSignalSpy ended(&session, &InstallSession::ended);
    QStringList log;
    connect(&session, &InstallSession::log, &session, [&log](const QString& line) { log << line; });
    session.start(request);

    const bool asks = Updater(updater) == Updater::missing
        || Updater(updater) == Updater::stop_during_download
        || Updater(updater) == Updater::name_taken;
    if (asks) {
        QVERIFY(questions.wait(30000));
        QCOMPARE(session.question(),
            Updater(updater) == Updater::stop_during_download
                ? SessionQuestion::keep_build_after_stop
                : SessionQuestion::continue_without_updater);
        // True only for name_taken: there the download itself went through and only the last step,
        // putting the file in place, failed. With a 404 or a stop there is no complete updater.
        QCOMPARE(session.updater_downloaded(), Updater(updater) == Updater::name_taken);
        QVERIFY(!session.has_ended());
        QCOMPARE(read_all(inst.asar), BUILD); // the build is in place while the player decides
        session.answer(answer);
    }
    // Polls the count rather than calling ended.wait(), which sees only a signal emitted while it
    // waits. The ending may already have been emitted by the time answer() returns.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QCOMPARE(int(session.outcome()), outcome);
    QCOMPARE(session.success(), success);
    QVERIFY(!session.message().isEmpty());
    // The ending says what changed on disk: the bytes agree with it.
    const RunEnding& ending = session.ending();
    QCOMPARE(int(ending.kind), int(RunKind::install));
    QCOMPARE(int(ending.changed), changed);
    QCOMPARE(ending.stop_requested,
        stop_during_build || Updater(updater) == Updater::stop_during_download);
    // An answer is recorded only if a question was asked, so "not asked" stays distinct from an
    // answer of false.
    QCOMPARE(ending.answered.has_value(), asks);
    // The cause does not depend on the answer: the 404 rows carry http_status both when the build
    // is kept, a success, and when the backup is put back. A stop in the updater step gives none,
    // unlike a stop during the build, which gives canceled.
    const FailureCause cause = stop_during_build ? FailureCause::canceled
        : Updater(updater) == Updater::missing   ? FailureCause::http_status
                                                 : FailureCause::none;
    QCOMPARE(int(ending.cause), int(cause));
    QCOMPARE(read_all(inst.asar), archive);
    // After the backup is put back, the record says what is installed now: no build.
    if (ending.changed == DiskChange::restored) {
        const LauncherFolder::Status now = LauncherFolder(inst.asar).status();
        QCOMPARE(now.state, FolderState::original);
        QVERIFY(!now.build);
    }
    // Only the served row leaves an updater file. In the name_taken row the path is still the
    // folder made above, which read_all() reports as empty.
    QCOMPARE(read_all(inst.resources + QStringLiteral("/jov-updater.exe")),
        Updater(updater) == Updater::served ? UPDATER : QByteArray());
    QVERIFY(!session.is_running());
    const bool stopped = stop_during_build || Updater(updater) == Updater::stop_during_download;
    QCOMPARE(session.stop_requested(), stopped);
    QCOMPARE(log.contains(QStringLiteral("Cancel requested…")), stopped);
    if (SessionOutcome(outcome) == SessionOutcome::installed_without_updater)
        QCOMPARE(session.message(), UPDATER_SKIPPED_MESSAGE);
    // A second stop after the ending changes nothing.
    session.stop();
    // Still one line after the second stop, so a stop that comes after the ending is not logged
    // again.
    QCOMPARE(log.count(QStringLiteral("Cancel requested…")), stopped ? 1 : 0);
}

void TestInstallSession::restore_goes_through_the_session_data()
{
    // Decides which archive a refused claim must leave behind: the two refused rows install first,
    // so they expect BUILD, not the launcher's own bytes.
    QTest::addColumn<bool>("installed_first");
    QTest::addColumn<bool>("launcher_running");
    QTest::addColumn<bool>("lock_held");
    QTest::addColumn<int>("claim"); // ClaimOutcome
    QTest::addColumn<int>("outcome"); // SessionOutcome; -1 when the claim refuses
    QTest::addColumn<QByteArray>("archive");

    const int ready = int(ClaimOutcome::ready);
    QTest::newRow("restored") << true << false << false << ready << int(SessionOutcome::restored)
                              << FAKE_ASAR_CONTENT;
    QTest::newRow("nothing to restore")
        << false << false << false << ready << int(SessionOutcome::nothing_to_restore)
        << FAKE_ASAR_CONTENT;
    QTest::newRow("launcher running")
        << true << true << false << int(ClaimOutcome::launcher_running) << -1 << BUILD;
    QTest::newRow("lock held by another run")
        << true << false << true << int(ClaimOutcome::lock_held) << -1 << BUILD;
}

void TestInstallSession::restore_goes_through_the_session()
{
    QFETCH(bool, installed_first);
    QFETCH(bool, launcher_running);
    QFETCH(bool, lock_held);
    QFETCH(int, claim);
    QFETCH(int, outcome);
    QFETCH(QByteArray, archive);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall inst = make_fake_install(dir.filePath(QStringLiteral("RSI Launcher")));
    // The launcher counts as closed during the preparing install whatever the row says; the row's
    // own value is set only after it. Otherwise the "launcher running" row would already fail in
    // its preparation.
    set_process_running_override([](const QString&) { return false; });
    // A real install makes the backup that the restore needs. The server and this session end with
    // the block, before the row's lock is taken and its claim is made.
    if (installed_first) {
        LoopbackServer server;
        QVERIFY(server.start());
        server.set_route(QStringLiteral("/build.asar"), Route::ok(Body::bytes(BUILD)));
        InstallRequest request;
        request.asar_path = inst.asar;
        request.download_url = server.url(QStringLiteral("/build.asar")).toString();
        request.build_id = QStringLiteral("alpha:2.0");
        request.details.sha256 = sha256_hex(BUILD);
        InstallSession install;
        QCOMPARE(install.claim(inst.asar, false), ClaimOutcome::ready);
        QSignalSpy installed(&install, &InstallSession::ended);
        install.start(request);
        QVERIFY(installed.wait(30000));
        QCOMPARE(install.outcome(), SessionOutcome::installed);
        QCOMPARE(read_all(inst.asar), BUILD);
    }

    // Taken only after the preparing install, whose own claim has to find the lock free.
    std::unique_ptr<RunLock> other_run;
    if (lock_held)
        QVERIFY(other_run = RunLock::acquire(inst.resources));
    set_process_running_override([launcher_running](const QString&) { return launcher_running; });
    // The same claim as an installation, without the updater.
    InstallSession session;
    QCOMPARE(int(session.claim(inst.asar, false)), claim);
    if (ClaimOutcome(claim) != ClaimOutcome::ready) {
        QVERIFY(!session.claim_text().isEmpty());
        QCOMPARE(read_all(inst.asar), archive);
        return;
    }
    QStringList log;
    connect(&session, &InstallSession::log, &session, [&log](const QString& line) { log << line; });
    QSignalSpy ended(&session, &InstallSession::ended);
    session.start_restore(inst.asar);
    // A restore is not stopped halfway.
    session.stop();
    QVERIFY(ended.wait(30000));
    const RunEnding& ending = session.ending();
    QCOMPARE(int(ending.kind), int(RunKind::restore));
    QCOMPARE(int(ending.outcome), outcome);
    // "Nothing to restore" is an ending with no change on disk, and it does not count as a
    // success.
    QCOMPARE(ending.changed,
        ending.outcome == SessionOutcome::restored ? DiskChange::restored : DiskChange::nothing);
    QCOMPARE(ending.success(), ending.outcome == SessionOutcome::restored);
    // The stop made right after the start leaves no trace: no flag in the ending and no log line,
    // where an installation would show both.
    QVERIFY(!ending.stop_requested);
    QVERIFY(!log.contains(QStringLiteral("Cancel requested…")));
    QCOMPARE(read_all(inst.asar), archive);
    QVERIFY(!session.is_running());
}

// Provides a QCoreApplication without a GUI, so the event loop that the signals and the spies'
// waits need is there and no display is required.
QTEST_GUILESS_MAIN(TestInstallSession)
#include "tst_install_session.moc"

/*
 * Runs the installation page inside a real wizard against a local server and a made-up launcher
 * folder, then checks files, wizard state and message boxes. Each test gets a fresh server and
 * folder from init(), builds a wizard that starts on the installation page or on a resumed start,
 * and shows it, which sets off the run-state check and then the worker. Downloads can be held at a
 * byte position so that a cancel lands at a known moment. Boxes block their caller, so the answer
 * to a box has to be arranged before the step that opens it. The launcher's state comes from an
 * override shared by the tests, and a test that replaces it must put it back.
 */
#include "core/install/elevation.h"
#include "core/install/launcher_folder.h"
#include "core/launcher/launcher_start.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/wizard_state.h"
#include "gui/elevation_flow.h"
#include "gui/finish_page.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "gui/startup.h"
#include "support/asar_archive.h"
#include "support/children.h"
#include "support/fake_launcher.h"
#include "support/fake_wine_home.h"
#include "support/loopback_server.h"
#include "support/modal.h"
#include "support/run_state_gate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace jov;
using namespace jov::test;

namespace {

// The text is 22 bytes long, so 5000 repeats make 110000 bytes before the archive wrapping. That
// is far more than the 8192 bytes at which some tests hold the download, so a held run is surely
// unfinished.
const QByteArray NEW_ASAR = asar_of(QByteArrayLiteral("new mod build archive\n").repeated(5000));
const QByteArray UPDATER = QByteArrayLiteral("MZ updater program");

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList backups(const FakeInstall& inst)
{
    // The rolling backups only; the kept original and the record have tests of their own.
    return QDir(inst.resources + QStringLiteral("/jov_backups"))
        .entryList({ QStringLiteral("rsi.launcher.backup.*") }, QDir::Files);
}

// Lists working files of an install or a restore that are still in the resources folder. Hidden
// files are included, since the names could otherwise be skipped by the listing.
QStringList leftovers(const FakeInstall& inst)
{
    return QDir(inst.resources)
        .entryList({ QStringLiteral("*.jov.tmp.*"), QStringLiteral("*.jov.restore.*") },
            QDir::Files | QDir::Hidden);
}

const QString MANIFEST_PATH = QStringLiteral("/v2/content/manifest.json");

// A catalogue that offers the build make_wizard() describes, at `server`'s addresses.
QByteArray catalogue_for(const LoopbackServer& server)
{
    // Identifier, version and both addresses have to match what make_wizard() puts in the state,
    // because a resumed start compares the saved download address with the one given here. Both
    // placeholders are filled in one arg() call, so a percent sign in the first address is not
    // taken for a placeholder when the second is filled in.
    return QStringLiteral(R"({"installer_version": ["2.0.7"], "updater": {"url": "%1"},
        "projects": [{"id": "jov-stable", "name": "JOV Launcher Mod", "project_active": true,
            "versions": [{"active": true, "mod_version": "2.3.1", "download_url": "%2"}]}]})")
        .arg(server.url(QStringLiteral("/jov-updater.exe")).toString(),
            server.url(QStringLiteral("/build.asar")).toString())
        .toUtf8();
}

bool button_enabled(QWizard& w, QWizard::WizardButton b)
{
    return w.button(b)->isEnabled();
}

} // namespace

class TestInstallPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void unknown_launcher_state_asks_the_user_data();
    void unknown_launcher_state_asks_the_user();
    void finish_without_wine_unticks_the_start();
    void successful_install_reaches_finish_page();
    void finish_starts_nothing_with_box_cleared();
    void cancel_during_download_closes_wizard_and_keeps_archive();
    void cancel_question_declined_data();
    void cancel_question_declined();
    void cancel_during_updater_step_data();
    void cancel_during_updater_step();
    void finish_page_follows_result_data();
    void finish_page_follows_result();
    void updater_failure_continue();
    void updater_failure_abort_restores_backup_data();
    void updater_failure_abort_restores_backup();
    void launcher_running_on_resumed_start();
    void run_state_check_off_the_window_thread_data();
    void run_state_check_off_the_window_thread();
    void copy_log_and_log_limit();
    void summary_hides_token_data();
    void summary_hides_token();
    void resumed_start_installs_after_catalogue_confirms();
    void resumed_start_with_rewritten_address_starts_normally();
    void resume_state_for_a_non_archive_is_ignored();

private:
    std::unique_ptr<InstallerWizard> make_wizard(
        bool auto_update, const QString& token = QString());
    // Looks the page up by its identifier, not as the current page, so it also works after the
    // wizard has moved on or closed.
    InstallPage* page(InstallerWizard& w)
    {
        return qobject_cast<InstallPage*>(w.page(INSTALL_PAGE_ID));
    }

    // Made anew for every test and data row, so request counts start at zero and a changed route
    // cannot reach the next test.
    std::unique_ptr<LoopbackServer> _server;
    // The catalogue that an elevated instance fetches again; one address for the whole run.
    LoopbackServer _manifest_server;
    // Owns the folder on disk that the paths in the install record point into; those paths are
    // useless once it is reset.
    std::unique_ptr<FakeLauncherDir> _dir;
    FakeInstall _inst;
    QTemporaryDir _appdata;
    // The answer the override gives when a check asks. Tests set it before showing the wizard,
    // because the check itself may run on another thread.
    bool _launcher_runs = false;
};

void TestInstallPage::initTestCase()
{
    // The worker clears the launcher's update-suppress flag below APPDATA: keep it in a temp
    // folder, never in the home folder of whoever runs the tests.
    qputenv("APPDATA", _appdata.path().toUtf8());
    // The function captures this object and reads the flag at each call, so a test changes the
    // answer by setting the flag alone, without a new override.
    set_process_running_override([this](const QString&) { return _launcher_runs; });
    // The page's flow as a user without administrator rights sees it, on every system (Wine
    // runs every program elevated).
    set_launcher_start_facts_override(LauncherStartFacts { false, false });
    // The address goes into the environment once, so this server has to live through all tests.
    // Tests that need a catalogue only change its route, since the download addresses inside it
    // differ from test to test.
    QVERIFY(_manifest_server.start());
    qputenv("JOV_MANIFEST_URL", _manifest_server.url(MANIFEST_PATH).toEncoded());
}

void TestInstallPage::init()
{
    // Runs before each data row as well, so a test that sets the flag to true need not set it
    // back.
    _launcher_runs = false;
    _server = std::make_unique<LoopbackServer>();
    QVERIFY(_server->start());
    _server->set_route(QStringLiteral("/build.asar"), Route::ok(Body::bytes(NEW_ASAR)));
    _server->set_route(QStringLiteral("/jov-updater.exe"), Route::ok(Body::bytes(UPDATER)));
    _dir = std::make_unique<FakeLauncherDir>();
    _inst = _dir->install(QStringLiteral("RSI Launcher"));
    // An empty path means that the folder could not be made; stopping here avoids a confusing
    // failure later in the test.
    QVERIFY(!_inst.asar.isEmpty());
}

void TestInstallPage::cleanup()
{
    // Nothing may stay open after a test, and no temp file may stay behind.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
    // Must come before the folder is reset: a folder that is gone lists no files, and the
    // comparison would pass without showing anything. By now the test's own wizard has been
    // destroyed, so its worker has had to finish with the files.
    QCOMPARE(leftovers(_inst), QStringList());
    _server.reset();
    _dir.reset();
}

void TestInstallPage::unknown_launcher_state_asks_the_user_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("user confirms it is closed") << true;
    QTest::newRow("user cancels") << false;
}

// With no answer from the system the page has to ask. Confirming lets the run go to its end, while
// Cancel must leave no worker, no download request and an unchanged archive.
void TestInstallPage::unknown_launcher_state_asks_the_user()
{
#ifdef Q_OS_WIN
    QSKIP("Windows's process list always answers: the launcher's state is never unknown there");
#endif
    QFETCH(bool, confirm);
    // No /proc to read: whether the launcher runs is unknown.
    FakeWineHome home;
    QVERIFY(home.isValid());
    platform::WineEnvironment env = home.environment();
    env.proc_root = QFile::encodeName(home.base() + QStringLiteral("/no-proc")).toStdString();
    // An empty function takes away the fixed answer from initTestCase(), so the real check runs,
    // and it finds its process folder through the environment set next.
    set_process_running_override({});
    set_wine_environment_override(env);
    // A failed check returns from the test at once, so the shared overrides are put back by a
    // guard and not by lines at the end. The wizard is declared later and is therefore destroyed
    // before the guard runs.
    const auto restore = qScopeGuard([this] {
        set_wine_environment_override(std::nullopt);
        set_process_running_override([this](const QString&) { return _launcher_runs; });
    });
    // Checks the arrangement itself first; with any other answer the box expected below would not
    // be the one under test.
    QCOMPARE(launcher_run_state(_inst.asar), LauncherRunState::unknown);

    auto w = make_wizard(false);
    SeenBox seen;
    click_modal_button(
        this, &seen, confirm ? QStringLiteral("RSI Launcher is closed") : QStringLiteral("Cancel"));
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(seen.title, QStringLiteral("Is RSI Launcher closed?"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    if (confirm) {
        // The worker's own checks go on with the unknown answer too.
        QTRY_VERIFY_WITH_TIMEOUT(page(*w)->isComplete(), 10000);
        QCOMPARE(w->state().install_success(), true);
        QCOMPARE(read_all(_inst.asar), NEW_ASAR);
    } else {
        // Handles events still waiting after the box has closed, so that a worker started late
        // would be seen by the next check.
        QCoreApplication::processEvents();
        QVERIFY(page(*w)->worker() == nullptr);
        QCOMPARE(_server->request_count(QStringLiteral("/build.asar")), 0);
        QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
    }
    w->reject();
}

// When the launcher can only be started through Wine and none is found, the finish page must not
// promise a start: the box is cleared and disabled, a note gives the reason, and the state says
// not to start.
void TestInstallPage::finish_without_wine_unticks_the_start()
{
#ifdef Q_OS_WIN
    QSKIP("a launcher in a Wine prefix, started through Wine, is a case of the other systems");
#endif
    // A launcher in a Wine prefix, and no `wine` anywhere on PATH.
    FakeWineHome home;
    QVERIFY(home.isValid());
    const QString prefix = home.prefix(home.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall install = home.launcher(prefix);
    // Gives a folder below the test's own home as the search path for programs. It is set before
    // the wizard exists, because the finish page works out its start option when it is shown.
    set_wine_environment_override(home.environment(home.base() + QStringLiteral("/empty-bin")));
    const auto restore = qScopeGuard([] { set_wine_environment_override(std::nullopt); });

    InstallerWizard w;
    // Fills in by hand what an install run would have left behind, so the finish page can be the
    // first page and no download is needed.
    w.state().set_asar_path(install.asar);
    w.state().set_install_success(true);
    w.state().set_install_message(QStringLiteral("Installed."));
    w.setStartId(FINISH_PAGE_ID);
    w.show();
    auto* finish = qobject_cast<FinishPage*>(w.currentPage());
    QVERIFY(finish);
    QVERIFY(!child<QCheckBox>(finish, "start_checkbox")->isChecked());
    QVERIFY(!child<QCheckBox>(finish, "start_checkbox")->isEnabled());
    // Asks whether the note would be visible with its page, which does not depend on the window
    // itself being on the screen.
    QVERIFY(child<QLabel>(finish, "start_note")->isVisibleTo(finish));
    QCOMPARE(
        child<QLabel>(finish, "start_note")->text(), wine_start_unavailable_reason(install.asar));
    QVERIFY(child<QLabel>(finish, "start_note")->text().contains(QStringLiteral("No Wine found")));
    QCOMPARE(w.state().start_launcher_after_finish(), false);
    w.reject();
}

// Fills the state as the earlier pages would, with addresses on this test's server. It has to be
// called after init(), and the state may still be changed until the wizard is shown, since showing
// the start page sets off the run.
std::unique_ptr<InstallerWizard> TestInstallPage::make_wizard(
    bool auto_update, const QString& token)
{
    auto w = std::make_unique<InstallerWizard>();
    w->state().set_asar_path(_inst.asar);
    w->state().set_build_id(QStringLiteral("jov-stable:2.3.1"));
    w->state().set_download_url(_server->url(QStringLiteral("/build.asar")).toString());
    w->state().set_mod_version(QStringLiteral("2.3.1"));
    w->state().set_project_name(QStringLiteral("JOV Launcher Mod"));
    w->state().set_auto_update(auto_update);
    w->state().set_updater_url(_server->url(QStringLiteral("/jov-updater.exe")).toString());
    w->state().set_token(token);
    // The installation page as the first page, as in an elevated instance.
    w->setStartId(INSTALL_PAGE_ID);
    return w;
}

// The plain path from download to finish page. One backup proves that the old archive was kept
// before being replaced, and the state, log, bar and buttons have to agree on the success.
void TestInstallPage::successful_install_reaches_finish_page()
{
    auto w = make_wizard(true);
    w->show();
    InstallPage* p = page(*w);
    QCOMPARE(w->currentId(), INSTALL_PAGE_ID);
    QTRY_VERIFY_WITH_TIMEOUT(p->isComplete(), 10000);
    QCOMPARE(read_all(_inst.asar), NEW_ASAR);
    QCOMPARE(backups(_inst).size(), 1);
    QCOMPARE(read_all(_inst.resources + QStringLiteral("/jov-updater.exe")), UPDATER);
    QCOMPARE(child<QProgressBar>(p, "progress")->value(), 100);
    QCOMPARE(w->state().install_success(), true);
    QCOMPARE(w->state().install_message(), QStringLiteral("Installation completed successfully!"));
    QVERIFY(child<QPlainTextEdit>(p, "log_box")
                ->toPlainText()
                .endsWith(QStringLiteral("Installation completed.")));
    QVERIFY(button_enabled(*w, QWizard::NextButton));

    w->next();
    QCOMPARE(w->currentId(), FINISH_PAGE_ID);
    auto* finish = qobject_cast<FinishPage*>(w->currentPage());
    QCOMPARE(child<QLabel>(finish, "result")->text(),
        QStringLiteral(
            "Installation completed successfully!\n\nDo you want to start RSI Launcher now?"));
    QVERIFY(child<QCheckBox>(finish, "start_checkbox")->isVisibleTo(finish));
    QVERIFY(child<QCheckBox>(finish, "start_checkbox")->isChecked());
    // The default choice is to start the launcher, so this test leaves without accepting the
    // wizard; accepting would try to start it.
    QCOMPARE(w->state().start_launcher_after_finish(), true);
}

void TestInstallPage::finish_starts_nothing_with_box_cleared()
{
    auto w = make_wizard(false);
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(page(*w)->isComplete(), 10000);
    w->next();
    auto* finish = qobject_cast<FinishPage*>(w->currentPage());
    child<QCheckBox>(finish, "start_checkbox")->setChecked(false);
    QCOMPARE(w->state().start_launcher_after_finish(), false);
    // The executable is gone: a launch attempt would show "Launch failed"; none is made.
    QVERIFY(QFile::remove(_inst.exe));
    // The handler is armed although no box is expected. Should one appear, it is counted and
    // closed instead of blocking accept() for good.
    SeenBox seen;
    accept_modal_boxes(this, &seen);
    w->accept();
    QVERIFY(!w->isVisible());
    QCOMPARE(seen.count, 0);

    // Ticked again, the missing executable is reported and the wizard still closes.
    auto w2 = make_wizard(false);
    w2->show();
    QTRY_VERIFY_WITH_TIMEOUT(page(*w2)->isComplete(), 10000);
    w2->next();
    // accept() now blocks in the "Launch failed" box, so it is called from the event loop while
    // the test goes on polling. The handler armed before the first accept() met no box then and
    // answers this one, which takes the count from 0 to 1.
    QTimer::singleShot(0, this, [&] { w2->accept(); });
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(seen.title, QStringLiteral("Launch failed"));
    QCOMPARE(seen.text, QStringLiteral("RSI Launcher.exe not found."));
    QTRY_VERIFY(!w2->isVisible());
}

// Follows a confirmed cancel through its two stages: first the request, during which the wizard
// stays open with its buttons disabled, then the stopped run, which reports itself in a second box
// and closes the wizard.
void TestInstallPage::cancel_during_download_closes_wizard_and_keeps_archive()
{
    // Sends the archive in pieces of 4096 bytes and holds it at 8192, that is after two pieces,
    // until release() is called.
    Route slow = Route::ok(Body::bytes(NEW_ASAR));
    slow.piece_size = 4096;
    slow.pause_at = 8192;
    _server->set_route(QStringLiteral("/build.asar"), slow);
    auto w = make_wizard(false);
    // Created before the wizard is shown, so the signal cannot be missed if the download reaches
    // the pause quickly.
    QSignalSpy paused(_server.get(), &LoopbackServer::paused);
    w->show();
    InstallPage* p = page(*w);
    QVERIFY(paused.wait(10000));
    QVERIFY(p->is_running());
    // Back is not offered while the run goes on.
    QTRY_VERIFY(!button_enabled(*w, QWizard::BackButton));

    SeenBox seen;
    click_modal_button(this, &seen, QStringLiteral("&Yes"));
    w->reject(); // the Cancel button: asks first
    // reject() returns only after its question has been answered, so the count can be compared at
    // once.
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.title, QStringLiteral("Cancel installation"));
    QCOMPARE(
        seen.text, QStringLiteral("Stop the installation? The launcher's files stay as they are."));
    QCOMPARE(seen.icon, QMessageBox::Question);
    QVERIFY(w->isVisible());
    QVERIFY(child<QPlainTextEdit>(p, "log_box")
                ->toPlainText()
                .endsWith(QStringLiteral("\n\nCancel requested…")));
    for (auto b :
        { QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton })
        QVERIFY(!button_enabled(*w, b));
    w->reject(); // a second request neither asks nor changes anything
    QCOMPARE(child<QPlainTextEdit>(p, "log_box")
                 ->toPlainText()
                 .count(QStringLiteral("Cancel requested…")),
        1);
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    // The first handler has answered its one box. A cleared record and a new handler make the
    // count for the closing message start at zero again.
    seen = SeenBox();
    accept_modal_boxes(this, &seen);
    // Until here the download was held, so the checks above saw the time between the request and
    // its effect. Only now can the run reach its end.
    _server->release();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
    QCOMPARE(seen.title, QStringLiteral("Canceled"));
    QCOMPARE(seen.text,
        QStringLiteral("The download/installation process was canceled.\n\nYou can now close the "
                       "setup wizard."));
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
    QCOMPARE(w->state().install_success(), false);
    QCOMPARE(w->state().install_message(), QStringLiteral("Installation canceled."));
}

// Three ways to say no: the button, the Escape key and closing the box. Each must count as a
// refusal and never as consent to stop.
void TestInstallPage::cancel_question_declined_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("No") << QStringLiteral("no");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("window closed") << QStringLiteral("close");
}

void TestInstallPage::cancel_question_declined()
{
    QFETCH(QString, how);
    Route slow = Route::ok(Body::bytes(NEW_ASAR));
    slow.piece_size = 4096;
    slow.pause_at = 8192;
    _server->set_route(QStringLiteral("/build.asar"), slow);
    auto w = make_wizard(false);
    QSignalSpy paused(_server.get(), &LoopbackServer::paused);
    w->show();
    InstallPage* p = page(*w);
    QVERIFY(paused.wait(10000));

    SeenBox seen;
    // The same word chooses how the question is refused and, below, how it was raised. For "close"
    // the wizard window is closed first and then the question box; for the other two Escape on the
    // wizard raises the question.
    answer_modal_boxes(this, &seen, [how](QMessageBox* box) {
        if (how == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (how == QLatin1String("close"))
            box->close();
        else
            box->button(QMessageBox::No)->click();
    });
    if (how == QLatin1String("close"))
        w->close(); // the window's close button
    else
        QTest::keyClick(w.get(), Qt::Key_Escape);
    QCOMPARE(seen.count, 1);
    QCOMPARE(
        seen.text, QStringLiteral("Stop the installation? The launcher's files stay as they are."));
    // Not stopped: the run goes on to its end.
    QVERIFY(!child<QPlainTextEdit>(p, "log_box")
                 ->toPlainText()
                 .contains(QStringLiteral("Cancel requested…")));
    // Releasing the held download lets the refused cancel prove itself: the run must still
    // complete and put the new archive in place.
    _server->release();
    QTRY_VERIFY_WITH_TIMEOUT(p->isComplete(), 10000);
    QVERIFY(w->isVisible());
    QCOMPARE(read_all(_inst.asar), NEW_ASAR);
    QCOMPARE(w->state().install_success(), true);
}

void TestInstallPage::cancel_during_updater_step_data()
{
    QTest::addColumn<QString>("choice");
    QTest::newRow("keep the build") << QStringLiteral("Keep the build");
    QTest::newRow("restore the backup") << QStringLiteral("Restore the backup");
    QTest::newRow("Escape keeps the build") << QString();
}

// A cancel at this stage cannot simply stop, since the new archive is already installed. The run
// ends with a choice between keeping that build and going back to the backup, and Escape counts as
// keeping.
void TestInstallPage::cancel_during_updater_step()
{
    QFETCH(QString, choice);
    // The updater is 300002 bytes long and held at 100000, about a third of the way, so the cancel
    // arrives in the middle of this download while the build's own download is already over.
    const QByteArray big_updater = QByteArrayLiteral("MZ").append(QByteArray(300000, 'u'));
    Route slow = Route::ok(Body::bytes(big_updater));
    slow.pause_at = 100000;
    _server->set_route(QStringLiteral("/jov-updater.exe"), slow);
    auto w = make_wizard(true);
    QSignalSpy paused(_server.get(), &LoopbackServer::paused);
    w->show();
    InstallPage* p = page(*w);
    QVERIFY(paused.wait(10000));
    // Waits for the bar as well, since the server's pause can be noticed before the page has
    // handled the progress reports.
    QTRY_VERIFY(child<QProgressBar>(p, "progress")->value() >= 90);

    SeenBox seen;
    answer_modal_boxes(this, &seen, [choice](QMessageBox* box) {
        // An empty choice stands for the row that presses Escape instead of a button.
        if (choice.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == choice)
                b->click();
    });
    w->reject(); // no question: the build is already in place, the choice comes instead
    QVERIFY(child<QPlainTextEdit>(p, "log_box")
                ->toPlainText()
                .endsWith(QStringLiteral("\n\nCancel requested…")));
    _server->release();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
    QCOMPARE(seen.title, QStringLiteral("Installation canceled"));
    QCOMPARE(seen.text,
        QStringLiteral(
            "The installation was canceled during the updater download.\n\nThe mod build is "
            "installed, but the updater (jov-updater.exe) is not.\n\nYou can keep the new "
            "build without the updater, or restore the backup of the previous app.asar."));
    QCOMPARE(seen.buttons.size(), 2);
    // The wizard stays open on the page, which says what became of the installation.
    QTRY_VERIFY(p->isComplete());
    QVERIFY(w->isVisible());
    QCOMPARE(p->title(),
        choice == QLatin1String("Restore the backup") ? QStringLiteral("Installation canceled")
                                                      : QStringLiteral("Installation complete"));
    QCOMPARE(p->subTitle(),
        choice == QLatin1String("Restore the backup")
            ? QStringLiteral("The previous app.asar was put back from the backup.")
            : QStringLiteral("The mod build was installed, without the updater."));
    // The partly loaded updater must not remain in either case, and the backup must remain in
    // both, even after it has been used to restore the archive.
    QVERIFY(!QFile::exists(_inst.resources + QStringLiteral("/jov-updater.exe")));
    QCOMPARE(backups(_inst).size(), 1);
    // The record follows the archive: no stale build named after the backup came back.
    QCOMPARE(folder_state_name(LauncherFolder(_inst.asar).status().state),
        choice == QLatin1String("Restore the backup") ? QStringLiteral("original")
                                                      : QStringLiteral("installed"));
    if (choice == QLatin1String("Restore the backup")) {
        QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
        QCOMPARE(w->state().install_success(), false);
        QCOMPARE(w->state().install_message(),
            QStringLiteral(
                "Installation canceled and the original app.asar was restored.\nThe updater "
                "(jov-updater.exe) was not installed."));
    } else {
        QCOMPARE(read_all(_inst.asar), NEW_ASAR);
        QCOMPARE(w->state().install_success(), true);
        QCOMPARE(w->state().install_message(),
            QStringLiteral("Installation canceled during the updater download.\nThe mod build is "
                           "installed; the updater (jov-updater.exe) is not."));
    }
}

// An empty expected text means that the check is left out for that row. The first column is
// normally a path on the server, but "back" is a marker for leaving the page while the download is
// held.
void TestInstallPage::finish_page_follows_result_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("cause");
    // The installation page itself, the moment the run ends: its title, the start of its
    // subtitle, and whether the bar shows it stopped.
    QTest::addColumn<QString>("page_title");
    QTest::addColumn<QString>("page_subtitle");
    QTest::addColumn<bool>("bar_failed");
    QTest::newRow("success") << QStringLiteral("/build.asar") << QStringLiteral("Done")
                             << QStringLiteral("The installation is complete.") << QString()
                             << QStringLiteral("Installation complete")
                             << QStringLiteral("The mod build was installed.") << false;
    QTest::newRow("404") << QStringLiteral("/missing.asar") << QStringLiteral("Installation failed")
                         << QStringLiteral(
                                "The mod build could not be installed; the message below says why.")
                         << QStringLiteral("Cause: HTTP status: HTTP status 404 Not Found from ")
                         << QStringLiteral("Installation failed")
                         // A cause the run can name comes first, never as an unexpected error.
                         << QStringLiteral(
                                "Installation failed. The build is no longer at its address")
                         << true;
    QTest::newRow("canceled by leaving backwards")
        << QStringLiteral("back") << QStringLiteral("Installation canceled")
        << QStringLiteral("The installation was stopped before it ended.") << QString() << QString()
        << QString() << false;
}

// Compares three places that tell the same result: the last log line, the installation page when
// the run ends, and the finish page after Next.
void TestInstallPage::finish_page_follows_result()
{
    QFETCH(QString, route);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, cause);
    QFETCH(QString, page_title);
    QFETCH(QString, page_subtitle);
    QFETCH(bool, bar_failed);
    _server->set_route(QStringLiteral("/missing.asar"), Route::status_only(404));
    auto w = make_wizard(false);
    // Left backwards while the download is held, so the run is surely under way.
    Route held = Route::ok(Body::bytes(NEW_ASAR));
    held.piece_size = 4096;
    held.pause_at = 8192;
    _server->set_route(QStringLiteral("/held.asar"), held);
    QSignalSpy paused(_server.get(), &LoopbackServer::paused);
    // Replaces the address from make_wizard() before the wizard is shown. "back" becomes
    // "/held.asar", while "/build.asar" and "/missing.asar" are used as they stand.
    w->state().set_download_url(
        _server->url(route == QLatin1String("back") ? QStringLiteral("/held.asar") : route)
            .toString());
    w->show();
    InstallPage* p = page(*w);
    if (route == QLatin1String("back")) {
        // A canceled result reaching the finish page: the run was stopped without a request
        // from the Cancel button.
        QVERIFY(paused.wait(10000));
        // QWizard calls this when a page is left backwards. Here the installation page is the
        // first one and has nothing before it, so the test calls it directly.
        p->cleanupPage();
    }
    QTRY_VERIFY_WITH_TIMEOUT(p->isComplete(), 10000);
    if (!cause.isEmpty()) {
        // The cause has to be the very last line, so that a user who looks at the end of the log
        // finds it without scrolling.
        const QStringList lines
            = child<QPlainTextEdit>(p, "log_box")->toPlainText().split(QLatin1Char('\n'));
        QVERIFY2(lines.last().startsWith(cause), qPrintable(lines.last()));
    }
    if (!page_title.isEmpty()) {
        QCOMPARE(p->title(), page_title);
        QVERIFY2(p->subTitle().startsWith(page_subtitle), qPrintable(p->subTitle()));
        QCOMPARE(child<QProgressBar>(p, "progress")->property("failed").toBool(), bar_failed);
        // Focus moves through the event loop, so this is polled. With Next focused, the keyboard
        // can go on from the finished page directly.
        QTRY_COMPARE(QApplication::focusWidget(), w->button(QWizard::NextButton));
    }
    w->next();
    auto* finish = qobject_cast<FinishPage*>(w->currentPage());
    QVERIFY(finish);
    QCOMPARE(finish->title(), title);
    QCOMPARE(finish->subTitle(), subtitle);
    w->reject();
}

// Going on without the updater counts as a success: the new archive stays, the bar reaches 100 and
// Next is enabled, while the message still tells that the updater is absent.
void TestInstallPage::updater_failure_continue()
{
    _server->set_route(QStringLiteral("/jov-updater.exe"), Route::status_only(404));
    auto w = make_wizard(true);
    SeenBox seen;
    click_modal_button(this, &seen, QStringLiteral("Continue without updater"));
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(page(*w)->isComplete(), 10000);
    QCOMPARE(seen.title, QStringLiteral("Updater could not be downloaded"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons.size(), 2);
    QCOMPARE(w->state().install_success(), true);
    QCOMPARE(w->state().install_message(),
        QStringLiteral(
            "Installation completed, but the updater (jov-updater.exe) could not be downloaded.\n"
            "You chose to continue without the updater."));
    QCOMPARE(child<QProgressBar>(page(*w), "progress")->value(), 100);
    QCOMPARE(read_all(_inst.asar), NEW_ASAR);
    QVERIFY(w->isVisible());
    QVERIFY(button_enabled(*w, QWizard::NextButton));
}

void TestInstallPage::updater_failure_abort_restores_backup_data()
{
    QTest::addColumn<bool>("by_escape");
    QTest::newRow("Abort installation") << false;
    QTest::newRow("Escape key") << true;
}

// Refusing to go on without the updater has to undo the finished build installation. Escape must
// have the same effect as the button.
void TestInstallPage::updater_failure_abort_restores_backup()
{
    QFETCH(bool, by_escape);
    _server->set_route(QStringLiteral("/jov-updater.exe"), Route::status_only(404));
    auto w = make_wizard(true);
    SeenBox seen;
    // Two boxes follow each other, so the handler is told to answer two and tells them apart by
    // their window title: the first is the question, the second only reports the abort.
    answer_modal_boxes(
        this, &seen,
        [by_escape](QMessageBox* box) {
            if (box->windowTitle() == QLatin1String("Updater could not be downloaded")) {
                if (by_escape) {
                    QTest::keyClick(box, Qt::Key_Escape);
                } else {
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == QLatin1String("Abort installation"))
                            b->click();
                }
            } else {
                box->accept();
            }
        },
        2);
    w->show();
    // The record describes the box seen last, so with a count of 2 the title below belongs to the
    // closing message and not to the question.
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 2, 10000);
    QCOMPARE(seen.title, QStringLiteral("Installation aborted"));
    QTRY_VERIFY(!w->isVisible());
    // The previous archive is back, byte for byte; the backup stays in its folder.
    QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
    // The restore copies from the backup and does not use it up: one file is still there, with the
    // old content.
    const QStringList kept = backups(_inst);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(read_all(_inst.resources + QStringLiteral("/jov_backups/") + kept.first()),
        FAKE_ASAR_CONTENT);
    QCOMPARE(w->state().install_success(), false);
    QVERIFY(w->state().install_message().startsWith(
        QStringLiteral("Installation was aborted and the original app.asar was restored.")));
}

void TestInstallPage::run_state_check_off_the_window_thread_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("launcher running") << QStringLiteral("running");
    QTest::newRow("launcher closed") << QStringLiteral("closed");
    QTest::newRow("window closed meanwhile") << QStringLiteral("window closed");
}

// Whether the launcher runs is asked on a worker: the page shows that it waits, the window
// stays responsive, and the answer decides the run; a closed window takes no step at all.
void TestInstallPage::run_state_check_off_the_window_thread()
{
    // The gate holds the check's answer back until open() is called, which gives the test time to
    // look at the page while it waits. It is declared before the wizard and so outlives it.
    QFETCH(QString, answer);
    RunStateGate gate(
        answer == QLatin1String("running"), [this](const QString&) { return _launcher_runs; });
    auto w = make_wizard(false);
    // Most rows show no box: the closer goes with this test, not with the next one's box.
    QObject closer_owner;
    SeenBox seen;
    accept_modal_boxes(&closer_owner, &seen);
    w->show();
    InstallPage* p = page(*w);
    QVERIFY(gate.wait_for_check());
    // An answer asked for on the window's own thread would freeze the window for as long as the
    // check takes.
    QVERIFY(gate.last_thread() != QThread::currentThread());

    // In this state the page already holds the run lock but has no worker yet, so the lock covers
    // the check as well as the installation.
    QVERIFY(p->is_checking_run_state());
    QVERIFY(p->holds_run_lock());
    QVERIFY(p->worker() == nullptr);
    QCOMPARE(p->cursor().shape(), Qt::BusyCursor);
    QVERIFY(child<QPlainTextEdit>(p, "log_box")
                ->toPlainText()
                .endsWith(QStringLiteral("Checking whether RSI Launcher is running…")));
    QVERIFY(!button_enabled(*w, QWizard::NextButton));
    // A timer can fire only if the event loop turns, so this shows that the window still reacts
    // while the check is held.
    bool timer_ran = false;
    QTimer::singleShot(0, this, [&timer_ran] { timer_ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timer_ran, 5000);

    // Closing the window ends the page's interest in the answer at once and gives up the run lock,
    // although the check's thread is still held by the gate.
    if (answer == QLatin1String("window closed")) {
        w->reject();
        QVERIFY(!w->isVisible());
        QVERIFY(!p->is_checking_run_state());
        QVERIFY(!p->holds_run_lock());
        // The thread can end only after the gate opens. Waiting for that end matters, because a
        // run started by the late answer could show itself only then.
        gate.open();
        // The answer arrives and is dropped: no run starts behind the closed window.
        QTRY_VERIFY_WITH_TIMEOUT(!p->run_state_thread_running(), 10000);
        QVERIFY(p->worker() == nullptr);
        QCOMPARE(seen.count, 0);
        QCOMPARE(_server->request_count(QStringLiteral("/build.asar")), 0);
        QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
        return;
    }

    gate.open();
    if (answer == QLatin1String("running")) {
        QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
        QCOMPARE(seen.title, QStringLiteral("RSI Launcher is running"));
        QVERIFY(p->worker() == nullptr);
        QCOMPARE(_server->request_count(QStringLiteral("/build.asar")), 0);
        QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(p->isComplete(), 10000);
        QCOMPARE(seen.count, 0);
        QVERIFY(w->state().install_success());
        QCOMPARE(read_all(_inst.asar), NEW_ASAR);
    }
    QVERIFY(!p->is_checking_run_state());
    // The busy cursor has to go after both answers, whether a box was shown or a run followed.
    QCOMPARE(p->cursor().shape(), Qt::ArrowCursor);
    w->reject();
}

void TestInstallPage::launcher_running_on_resumed_start()
{
    _launcher_runs = true;
    auto w = make_wizard(false);
    SeenBox seen;
    accept_modal_boxes(this, &seen);
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(seen.title, QStringLiteral("RSI Launcher is running"));
    QCOMPARE(seen.text,
        QStringLiteral("Please close RSI Launcher completely.\nInstallation can only start once "
                       "'RSI Launcher.exe' is no longer running."));
    // Lets the page handle what follows the closed box, so the checks below see its settled state
    // and not a moment in between.
    QCoreApplication::processEvents();
    // No earlier page to go back to: the page stays, without a worker, Next disabled.
    QCOMPARE(w->currentId(), INSTALL_PAGE_ID);
    QVERIFY(page(*w)->worker() == nullptr);
    QVERIFY(!button_enabled(*w, QWizard::NextButton));
    QCOMPARE(_server->request_count(QStringLiteral("/build.asar")), 0);
    // Without a worker there is nothing to stop, so the wizard closes at once and no question is
    // asked.
    w->reject();
    QVERIFY(!w->isVisible());
    QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
}

// The copied text is the whole log, and the log keeps its newest 2000 lines so that a long run
// cannot grow it without end.
void TestInstallPage::copy_log_and_log_limit()
{
    _launcher_runs = true; // keeps the page idle with only the run-state check in its log
    auto w = make_wizard(false);
    SeenBox seen;
    // Two boxes are expected: the notice that the launcher is running and, later, the one that
    // confirms the copy.
    accept_modal_boxes(this, &seen, 2);
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    InstallPage* p = page(*w);
    // Puts other text on the clipboard first, so the comparison below can pass only if copy_log()
    // really wrote to it.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    // copy_log() waits in its confirmation box, so it is started from the event loop and the test
    // can go on to poll the count.
    QTimer::singleShot(0, p, [p] { p->copy_log(); });
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 2, 5000);
    QCOMPARE(seen.title, QStringLiteral("Copied"));
    QCOMPARE(seen.text, QStringLiteral("Log has been copied to the clipboard."));
    QCOMPARE(QGuiApplication::clipboard()->text(),
        QStringLiteral("Checking whether RSI Launcher is running…"));

    for (int i = 0; i < 2100; ++i)
        p->append_log(QStringLiteral("line %1").arg(i));
    QCOMPARE(child<QPlainTextEdit>(p, "log_box")->document()->blockCount(), 2000);
    QVERIFY(
        child<QPlainTextEdit>(p, "log_box")->toPlainText().endsWith(QStringLiteral("line 2099")));
    QVERIFY(
        !child<QPlainTextEdit>(p, "log_box")->toPlainText().contains(QStringLiteral("line 99\n")));
    w->reject();
}

// The summary tells only whether a token is set. One made of blanks and tabs counts as none, and a
// real one must not appear in the text.
void TestInstallPage::summary_hides_token_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << QString() << QStringLiteral("(no token)");
    QTest::newRow("blanks") << QStringLiteral("  \t ") << QStringLiteral("(no token)");
    QTest::newRow("set") << QStringLiteral(" jov-nightly ") << QStringLiteral("(set)");
}

void TestInstallPage::summary_hides_token()
{
    QFETCH(QString, token);
    QFETCH(QString, shown);
    // A running launcher stops the page after its notice, so the summary can be read without an
    // installation taking place.
    _launcher_runs = true;
    auto w = make_wizard(true, token);
    SeenBox seen;
    accept_modal_boxes(this, &seen);
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(child<QLabel>(page(*w), "summary")->text(),
        QStringLiteral(
            "Target (app.asar): %1\nProject: JOV Launcher Mod\nVersion: 2.3.1\nToken: %2\n"
            "Install updater: yes")
            .arg(_inst.asar, shown));
    w->reject();
}

// Plays both sides of a restart with administrator rights: one wizard's state is saved, a second
// one reads it, fetches the catalogue again and installs only after the saved build has been found
// there.
void TestInstallPage::resumed_start_installs_after_catalogue_confirms()
{
    QTemporaryDir temp;
    // A fresh TEMP folder for this test keeps it from meeting state saved by another test or by a
    // real installer.
    qputenv("TEMP", temp.path().toUtf8());
    // Built here and not in initTestCase(), because the addresses in the catalogue belong to the
    // server that init() has just made.
    _manifest_server.set_route(MANIFEST_PATH, Route::ok(catalogue_for(*_server)));
    {
        // This wizard is never shown and only supplies a filled state. It is gone before the
        // resuming one is made, as the first instance would be.
        auto source = make_wizard(false);
        source->state().set_typed_path(_inst.root);
        QVERIFY(save_elevation_resume_state(collect_wizard_install_state(source->state())));
    }
    InstallerWizard w;
    QVERIFY(prepare_wizard_start(w, { ELEVATION_RESUME_ARG }));
    // Hidden, like any start, until the catalogue has been fetched again.
    QVERIFY(w.testAttribute(Qt::WA_DontShowOnScreen));
    // The saved state is used once: reading it removes the file, so a later start cannot continue
    // the same installation again.
    QVERIFY(!QFile::exists(elevation_state_path()));
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.currentId(), int(INSTALL_PAGE_ID), 10000);
    QVERIFY(!w.testAttribute(Qt::WA_DontShowOnScreen));
    // The path as typed travels with the saved state in addition to the archive path that the
    // installation uses.
    QCOMPARE(w.state().typed_path(), _inst.root);
    QTRY_VERIFY_WITH_TIMEOUT(page(w)->isComplete(), 10000);
    QCOMPARE(read_all(_inst.asar), NEW_ASAR);
    // One request shows that the resumed start fetched the catalogue itself, and that going on to
    // the installation page did not fetch it a second time.
    QCOMPARE(_manifest_server.request_count(MANIFEST_PATH), 1);
    QVERIFY(w.state().cached_manifest().has_value());
    w.reject();
}

// The saved address must equal the one the catalogue gives for the build. If it differs, the saved
// state is dropped, the user is told why, and the wizard begins at the welcome page with nothing
// downloaded.
void TestInstallPage::resumed_start_with_rewritten_address_starts_normally()
{
    QTemporaryDir temp;
    qputenv("TEMP", temp.path().toUtf8());
    _manifest_server.set_route(MANIFEST_PATH, Route::ok(catalogue_for(*_server)));
    // The other address has a working route, so a count of zero below means that it was never
    // asked for, and not that a request failed.
    _server->set_route(QStringLiteral("/evil.asar"), Route::ok(Body::bytes(asar_of("evil"))));
    {
        auto source = make_wizard(false);
        // Rewritten between the prompt and the read.
        source->state().set_download_url(_server->url(QStringLiteral("/evil.asar")).toString());
        QVERIFY(save_elevation_resume_state(collect_wizard_install_state(source->state())));
    }
    InstallerWizard w;
    // Still true here, because the state itself can be read; the difference in the address shows
    // only once the catalogue has arrived.
    QVERIFY(prepare_wizard_start(w, { ELEVATION_RESUME_ARG }));
    SeenBox seen;
    accept_modal_boxes(this, &seen);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
    QCOMPARE(seen.title, QStringLiteral("JOV Installer"));
    QCOMPARE(seen.text,
        QStringLiteral("The installation could not be continued with administrator "
                       "rights:\nThe download address saved for the restart is not "
                       "the one the catalogue gives for this build.\n\nThe "
                       "installer starts normally; please choose the build again."));
    QCOMPARE(w.currentId(), int(WELCOME_PAGE_ID));
    QVERIFY(!w.testAttribute(Qt::WA_DontShowOnScreen));
    // Neither address may be asked for: the start does not quietly switch to the catalogue's
    // address but leaves the choice to the user.
    QCOMPARE(_server->request_count(QStringLiteral("/evil.asar")), 0);
    QCOMPARE(_server->request_count(QStringLiteral("/build.asar")), 0);
    QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
    w.reject();
}

// State that does not describe a usable installation is refused while it is read, before any
// catalogue is fetched. The start is then an ordinary one and nothing of the state reaches the
// wizard.
void TestInstallPage::resume_state_for_a_non_archive_is_ignored()
{
    QTemporaryDir temp;
    qputenv("TEMP", temp.path().toUtf8());
    // The name is right, but the content is not an archive and the file is not in a launcher's
    // folder, so the name alone must not be enough.
    const QString elsewhere = _dir->file(QStringLiteral("Documents/app.asar"), "precious");
    QVERIFY(save_elevation_resume_state(
        nlohmann::json::object({ { "asar_path", elsewhere.toStdString() } })));
    InstallerWizard w;
    QVERIFY(!prepare_wizard_start(w, { ELEVATION_RESUME_ARG }));
    QVERIFY(w.testAttribute(Qt::WA_DontShowOnScreen));
    // Refused state is removed as well, or each later start with the argument would meet it again.
    QVERIFY(!QFile::exists(elevation_state_path()));
    QCOMPARE(w.state().asar_path(), QString());
    QVERIFY(!w.state().has_pending_resume());

    // An empty object is no state either.
    QVERIFY(save_elevation_resume_state(nlohmann::json::object()));
    // Overwrites the file just saved with exactly two characters, so the reader meets an empty
    // object whatever the saving function writes for one.
    QFile f(elevation_state_path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{}");
    // Closing writes out the buffered bytes; the wizard start below reads the same file and has to
    // find them there.
    f.close();
    InstallerWizard w2;
    QVERIFY(!prepare_wizard_start(w2, { ELEVATION_RESUME_ARG }));
}

QTEST_MAIN(TestInstallPage)
#include "tst_install_page.moc"

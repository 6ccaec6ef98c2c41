/*
 * Runs the wizard's path page in real windows and checks what it shows, records and lets through.
 * In the usual flow, text put in the field starts a single-shot delay. The re-check that follows,
 * partly in the background, sets the archive path, the two labels and whether Next is enabled.
 * Tests therefore change the field, wait with settle() and then compare. The catalogue address,
 * the shortcut folders and the Wine environment are redirected once before the first test, and a
 * test that redirects one of them again puts it back through a scope guard.
 */
#include "core/catalogue/manifest.h"
#include "core/launcher/wine_launcher.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "support/children.h"
#include "support/fake_launcher.h"
#include "support/fake_wine_home.h"
#include "support/loopback_server.h"
#include "support/modal.h"
#include "support/shell_link_bytes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace jov;
using namespace jov::test;

namespace {

// A bound on the automatic search, which ends by itself; a passing run waits no longer.
constexpr int SEARCH_TIMEOUT_MS = 60000;

// The real wizard, shown offscreen on the path page.
struct PathWizard {
    // Owns its pages, so `page` is a borrowed pointer that is good for as long as this struct
    // lives.
    InstallerWizard wizard;
    PathPage* page = nullptr;

    PathWizard()
    {
        // Must come before show(): QWizard enters its start page when it is first shown, and a
        // later change would leave it on the welcome page.
        wizard.setStartId(PATH_PAGE_ID);
        wizard.resize(800, 550);
        wizard.show();
        // The cast gives null if another kind of page is registered under this id; page_layout
        // checks for that.
        page = qobject_cast<PathPage*>(wizard.page(PATH_PAGE_ID));
    }
    QAbstractButton* next_button() const { return wizard.button(QWizard::NextButton); }
};

// The label text expected after a detection. It names the executable, although what the page
// records is the archive.
QString detected_exe_text(const FakeInstall& install)
{
    return QStringLiteral("Detected: ") + native(install.exe);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() first and
// cleanup() after each test. A slot whose name ends in _data supplies the rows for the slot of the
// same name without that ending.
class TestPathPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void page_layout();
    void burst_of_keystrokes_gives_one_recheck();
    void typed_path_data();
    void typed_path();
    void clearing_the_text();
    void install_without_exe_is_named_by_folder();
    void browse_data();
    void browse();
    void real_file_dialog_asks_for_one_exe();
    void auto_search_not_found();
    void auto_search_found();
    void auto_search_names_the_wine_prefix();
    void next_within_delay_uses_earlier_detection();
    void next_without_detection_is_refused();
    void logo_restored_on_entry();
    void back_to_welcome_empties_path();
    void reason_under_the_field_data();
    void reason_under_the_field();
    void search_runs_off_the_window_thread();

private:
    // Waits for the pending re-check (if any) to have run.
    static bool settle(PathPage* page);
    // Detects `install` by typing its executable's path, and waits for the re-check.
    static bool detect(PathPage* page, const FakeInstall& install);

    // These three live as long as the test object because the environment set in initTestCase()
    // points at them. Both folders are temporary and go away with their owner.
    LoopbackServer _catalogue;
    QTemporaryDir _empty_home;
    FakeWineHome _wine_home;
};

// Both conditions are needed. When the delay runs out the re-check may start a background search,
// so an inactive timer alone does not mean that the answer is in. Returns true at once when
// nothing is pending, and false if the page is still busy after 5 seconds.
bool TestPathPage::settle(PathPage* page)
{
    const QTimer* timer = page->recheck_timer();
    return QTest::qWaitFor(
        [timer, page] { return !timer->isActive() && !page->is_searching(); }, 5000);
}

// Comparing the archive path as well makes this false when the wait ended without a detection, or
// with the detection of a different install. Tests use it to start from a known good state, so its
// result has to be checked.
bool TestPathPage::detect(PathPage* page, const FakeInstall& install)
{
    child<QLineEdit>(page, "path_edit")->setText(native(install.exe));
    return settle(page) && page->asar_path() == native(install.asar);
}

void TestPathPage::initTestCase()
{
    force_dark_mode(*qApp);
    // The catalogue is a loopback server that admits this installer and offers nothing, so the
    // welcome page lets the wizard on and no page reaches the real service.
    QVERIFY(_catalogue.start());
    _catalogue.set_route(QStringLiteral("/v2/content/manifest.json"),
        Route::ok(QByteArrayLiteral(R"({"installer_version": ["2.0.7"]})")));
    const QUrl base = _catalogue.url(QString());
    qputenv("JOV_HANDLER_BASE", base.toEncoded());
    qputenv("JOV_MANIFEST_URL",
        _catalogue.url(QStringLiteral("/v2/content/manifest.json")).toEncoded());
    // Nor may auto search find this machine's own shortcuts.
    QVERIFY(_empty_home.isValid());
    // All three are pointed at the same empty folder. encodeName() is needed because qputenv()
    // takes bytes in the local file name encoding and not a QString.
    for (const char* variable : { "APPDATA", "PROGRAMDATA", "USERPROFILE" })
        qputenv(variable, QFile::encodeName(_empty_home.path()));
    // Nor its Wine prefixes or running processes.
    QVERIFY(_wine_home.isValid());
    // Stays in force for the whole run, except in auto_search_names_the_wine_prefix, which swaps
    // in its own home and then restores this one.
    set_wine_environment_override(_wine_home.environment());
}

// Runs after each test function, and after each row of one that has data. The tests hold their
// wizards as locals, already destroyed by now even after an early failure, so a window still
// visible here is one that was left open and could disturb the next test.
void TestPathPage::cleanup()
{
    // Every test closes what it opened.
    QTRY_VERIFY_WITH_TIMEOUT(std::ranges::none_of(QApplication::topLevelWidgets(),
                                 [](QWidget* w) { return w->isVisible(); }),
        2000);
}

void TestPathPage::page_layout()
{
    PathWizard w;
    QVERIFY(w.page);
    QCOMPARE(w.wizard.currentId(), int(PATH_PAGE_ID));
    QCOMPARE(w.page->title(), QStringLiteral("RSI Launcher Path"));
    QCOMPARE(w.page->subTitle(),
        QStringLiteral("Use \"Auto search\" to have the launcher path automatically detected "
                       "and selected, or use \"Browse\" to manually select RSI Launcher.exe."));
    auto* group = w.page->findChild<QGroupBox*>();
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Select Target"));
    // Sharing one parent also matters for the geometry checks below, since geometry() is relative
    // to the parent widget.
    QCOMPARE(child<QLineEdit>(w.page, "path_edit")->parentWidget(), group);
    QCOMPARE(child<QLabel>(w.page, "detected_label")->parentWidget(), group);
    QCOMPARE(child<QLineEdit>(w.page, "path_edit")->placeholderText(),
        jov::platform::wine_host()
            ? QStringLiteral("e.g. ~/Games/star-citizen/drive_c/Program Files/Roberts Space "
                             "Industries/RSI Launcher/RSI Launcher.exe")
            : QStringLiteral("e.g. D:/Games/RSI Launcher/RSI Launcher.exe"));
    QCOMPARE(
        child<QPushButton>(w.page, "auto_search_button")->text(), QStringLiteral("Auto search"));
    QCOMPARE(child<QPushButton>(w.page, "browse_button")->text(), QStringLiteral("Browse\u2026"));
    // The dash stands for "nothing detected"; the other tests expect the same text after a failed
    // detection.
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), QStringLiteral("Detected: \u2014"));
    QVERIFY(child<QLabel>(w.page, "detected_label")->wordWrap());
    QVERIFY(!w.next_button()->isEnabled());

    // The row: the line edit, then the two buttons on its right; the label below it.
    const QRect edit = child<QLineEdit>(w.page, "path_edit")->geometry();
    // QRect::right() is left + width - 1, so an edit at x = 10 with a width of 100 ends at 109 and
    // a button directly beside it starts at 110. The comparison therefore allows widgets that
    // touch but not ones that overlap.
    QVERIFY(child<QPushButton>(w.page, "auto_search_button")->geometry().left() >= edit.right());
    QVERIFY(child<QPushButton>(w.page, "browse_button")->geometry().left()
        >= child<QPushButton>(w.page, "auto_search_button")->geometry().right());
    QVERIFY(child<QLabel>(w.page, "detected_label")->geometry().top() >= edit.bottom());

    // The typed text travels with the wizard state.
    child<QLineEdit>(w.page, "path_edit")->setText(QStringLiteral("x"));
    // Nothing has been waited for yet, so the state follows the text itself and not the delayed
    // re-check.
    QCOMPARE(w.wizard.state().typed_path(), QStringLiteral("x"));
    QVERIFY(TestPathPage::settle(w.page));
}

// Uses completeChanged as the sign that a re-check has run. The path is typed in two halves with a
// pause shorter than the delay, and exactly one further signal may follow the last key.
void TestPathPage::burst_of_keystrokes_gives_one_recheck()
{
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"));
    // An empty root means that the helper could not build the install, and the rest of the test
    // would then fail for the wrong reason.
    QVERIFY(!install.root.isEmpty());
    PathWizard w;
    const QTimer* timer = w.page->recheck_timer();
    QSignalSpy complete_changed(w.page, &QWizardPage::completeChanged);

    const QString text = native(install.exe);
    // left(half) and mid(half) join up to the full text for odd lengths too: 41 characters split
    // into 20 and 21.
    const qsizetype half = text.size() / 2;
    QTest::keyClicks(child<QLineEdit>(w.page, "path_edit"), text.left(half));
    QVERIFY(timer->isActive());
    // The wizard itself may signal once while the text changes; every re-check signals.
    const qsizetype while_typing = complete_changed.count();
    // Part of the delay passes, then typing goes on: the wait starts again from zero.
    QTRY_VERIFY_WITH_TIMEOUT(timer->remainingTime() < 150, 2000);
    // remainingTime() is -1 for a timer that is not running, which would also satisfy the wait
    // above. The unchanged count shows that the delay was still going and had not simply run out.
    QCOMPARE(complete_changed.count(), while_typing);

    QElapsedTimer since_last_key;
    // Started before the second half is typed, so the reading covers the typing of that half as
    // well as the delay after it.
    since_last_key.start();
    QTest::keyClicks(child<QLineEdit>(w.page, "path_edit"), text.mid(half));
    QCOMPARE(child<QLineEdit>(w.page, "path_edit")->text(), text);
    // The time left was below 150 ms a moment ago, so more than 200 ms can only come from a
    // restart of the delay.
    QVERIFY(timer->remainingTime() > 200);
    QCOMPARE(complete_changed.count(), while_typing);
    QVERIFY(!w.next_button()->isEnabled());

    QVERIFY(complete_changed.wait(5000));
    // Qt may fire a timer slightly before its interval is up, hence the 5 ms of slack.
    QVERIFY2(since_last_key.elapsed() >= PathPage::RECHECK_DELAY_MS - 5,
        qPrintable(QString::number(since_last_key.elapsed())));
    // One signal for the whole burst. A re-check for each key, or one left over from the first
    // half, would make the count higher.
    QCOMPARE(complete_changed.count(), while_typing + 1);
    QVERIFY(!timer->isActive()); // nothing more pending
    QCOMPARE(w.page->asar_path(), native(install.asar));
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(install));
    QVERIFY(w.next_button()->isEnabled());
}

// Each row builds a small tree, types one text and names the install that must be detected. The
// rows cover the forms a path may take, the ways down from a folder to an install, and the cases
// that must detect nothing.
void TestPathPage::typed_path_data()
{
    QTest::addColumn<QStringList>("install_roots");
    QTest::addColumn<QStringList>("stray_files");
    QTest::addColumn<QString>("typed"); // {base} stands for the temporary folder
    QTest::addColumn<QString>("expected_root"); // relative to {base}; empty: nothing detected

    const QStringList plain { QStringLiteral("RSI Launcher") };
    const QString exe = QStringLiteral("{base}/RSI Launcher/RSI Launcher.exe");
    QTest::newRow("executable") << plain << QStringList() << exe << QStringLiteral("RSI Launcher");
    // The field receives two blanks, a quote, the path, a quote and two blanks. Blanks and quotes
    // both have to come off before the path names a file that exists.
    QTest::newRow("double quotes and blanks")
        << plain << QStringList() << QStringLiteral("  \"%1\"  ").arg(exe)
        << QStringLiteral("RSI Launcher");
    QTest::newRow("apostrophes around the folder")
        << plain << QStringList() << QStringLiteral("'{base}/RSI Launcher'")
        << QStringLiteral("RSI Launcher");
    QTest::newRow("archive") << plain << QStringList()
                             << QStringLiteral("{base}/RSI Launcher/resources/app.asar")
                             << QStringLiteral("RSI Launcher");
    // The typed folder holds no launcher itself; the install lies two levels below it.
    QTest::newRow("folder above, candidate location")
        << QStringList { QStringLiteral("Roberts Space Industries/RSI Launcher") } << QStringList()
        << QStringLiteral("{base}") << QStringLiteral("Roberts Space Industries/RSI Launcher");
    // Here the install is three levels down and its folder is not called "RSI Launcher", so it has
    // to be recognised by its contents.
    QTest::newRow("folder above, nearby search")
        << QStringList { QStringLiteral("Games/Cloud/Launcher Copy") } << QStringList()
        << QStringLiteral("{base}") << QStringLiteral("Games/Cloud/Launcher Copy");
    // The same tree: from the folder the nearby search finds the install below; from a stray
    // "RSI Launcher.exe" in that folder no search is made.
    const QStringList below { QStringLiteral("Stray/Nested/Install") };
    const QStringList stray { QStringLiteral("Stray/RSI Launcher.exe") };
    QTest::newRow("folder of a stray executable")
        << below << stray << QStringLiteral("{base}/Stray")
        << QStringLiteral("Stray/Nested/Install");
    QTest::newRow("stray executable outside an install")
        << below << stray << QStringLiteral("{base}/Stray/RSI Launcher.exe") << QString();
    // The missing path lies inside a valid install, yet nothing may be detected: the page must not
    // fall back to the install above it.
    QTest::newRow("missing path") << plain << QStringList()
                                  << QStringLiteral("{base}/RSI Launcher/gone") << QString();
}

void TestPathPage::typed_path()
{
    QFETCH(QStringList, install_roots);
    QFETCH(QStringList, stray_files);
    QFETCH(QString, typed);
    QFETCH(QString, expected_root);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    for (const QString& root : install_roots)
        QVERIFY(!dir.install(root).root.isEmpty());
    for (const QString& file : stray_files)
        QVERIFY(!dir.file(file, FAKE_EXE_CONTENT).isEmpty());

    PathWizard w;
    // Only the base gets the platform's own separators, while the rest of the row keeps its
    // forward slashes. On Windows the page therefore has to cope with both kinds in one path.
    child<QLineEdit>(w.page, "path_edit")
        ->setText(typed.replace(QStringLiteral("{base}"), native(dir.path())));
    QVERIFY(settle(w.page));

    // An empty expected root means no detection, which has to show in four places: the recorded
    // path, the label, isComplete() and the Next button.
    if (expected_root.isEmpty()) {
        QCOMPARE(w.page->asar_path(), QString());
        QCOMPARE(
            child<QLabel>(w.page, "detected_label")->text(), QStringLiteral("Detected: \u2014"));
        QVERIFY(!w.page->isComplete());
        QVERIFY(!w.next_button()->isEnabled());
    } else {
        // For "folder above, candidate location" the typed text is just {base}, while the archive
        // expected is {base}/Roberts Space Industries/RSI Launcher/resources/app.asar and the
        // label names the RSI Launcher.exe in that same install.
        const QString root = dir.path(expected_root);
        QCOMPARE(w.page->asar_path(), native(root + QStringLiteral("/resources/app.asar")));
        QCOMPARE(child<QLabel>(w.page, "detected_label")->text(),
            QStringLiteral("Detected: ") + native(root + QStringLiteral("/RSI Launcher.exe")));
        QVERIFY(w.page->isComplete());
        QVERIFY(w.next_button()->isEnabled());
    }
}

void TestPathPage::clearing_the_text()
{
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"));
    PathWizard w;
    // A detection has to be in place first; otherwise an empty label at the end would prove
    // nothing about clearing.
    QVERIFY(detect(w.page, install));
    QVERIFY(w.next_button()->isEnabled());

    child<QLineEdit>(w.page, "path_edit")->clear();
    // Until the delay has passed, the detection and Next stay as they were.
    QVERIFY(w.page->recheck_timer()->isActive());
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(install));
    QVERIFY(w.next_button()->isEnabled());

    QVERIFY(settle(w.page));
    QCOMPARE(w.page->asar_path(), QString());
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), QStringLiteral("Detected: \u2014"));
    QVERIFY(!w.next_button()->isEnabled());
}

// With no executable to name, the label falls back to the install folder, which is two levels
// above the archive: Bare/resources/app.asar gives Bare. The wording changes too, from "Detected:"
// to "Detected install:".
void TestPathPage::install_without_exe_is_named_by_folder()
{
    FakeLauncherDir dir;
    const QString asar = dir.file(QStringLiteral("Bare/resources/app.asar"), FAKE_ASAR_CONTENT);
    QVERIFY(!asar.isEmpty());
    PathWizard w;
    // Only a search finds an install without its executable (a Wine prefix, the registry).
    w.page->apply_detection(native(asar), QString());
    QCOMPARE(w.page->asar_path(), native(asar));
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(),
        QStringLiteral("Detected install: ") + native(dir.path(QStringLiteral("Bare"))));
}

void TestPathPage::browse_data()
{
    // `refused` tells whether the warning box must appear. A cancelled dialog and a refused file
    // both leave the page as it was, but only the refused file says so.
    QTest::addColumn<QString>("chosen"); // relative to the temporary folder; empty: cancelled
    QTest::addColumn<bool>("refused");
    QTest::newRow("cancelled") << QString() << false;
    QTest::newRow("another name") << QStringLiteral("Tools/notepad.exe") << true;
    QTest::newRow("launcher of another install")
        << QStringLiteral("Second/RSI Launcher.exe") << false;
}

// Replaces the file dialog by a function that returns the row's answer at once, so what is tested
// here is how the page treats the answer. The real dialog has a test of its own.
void TestPathPage::browse()
{
    QFETCH(QString, chosen);
    QFETCH(bool, refused);

    FakeLauncherDir dir;
    const FakeInstall first = dir.install(QStringLiteral("First"));
    const FakeInstall second = dir.install(QStringLiteral("Second"));
    QVERIFY(!dir.file(QStringLiteral("Tools/notepad.exe"), FAKE_EXE_CONTENT).isEmpty());
    PathWizard w;
    // Starts from a detected first install, so that a cancelled or refused choice has something to
    // lose.
    QVERIFY(detect(w.page, first));
    const QString before = child<QLineEdit>(w.page, "path_edit")->text();

    // The dialog hands back forward slashes, whatever the platform.
    const QString returned = chosen.isEmpty() ? QString() : dir.path(chosen);
    // Stays null if the page does not ask for a file at all, and the comparison after the click
    // then fails.
    QWidget* dialog_parent = nullptr;
    // Captures locals by reference, so it may only be called while this test function is running.
    w.page->choose_file = [&](QWidget* parent) {
        dialog_parent = parent;
        return returned;
    };
    SeenBox seen;
    // Has to be armed before the click: a modal box runs its own event loop inside click(), and no
    // later line is reached until something closes it.
    if (refused)
        accept_modal_boxes(&w.wizard, &seen);
    child<QPushButton>(w.page, "browse_button")->click();
    QCOMPARE(dialog_parent, static_cast<QWidget*>(w.page));

    if (refused) {
        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.title, QStringLiteral("Invalid file"));
        QCOMPARE(seen.text, QStringLiteral("Please select RSI Launcher.exe."));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.buttons, QStringList { QStringLiteral("OK") });
    }
    if (returned.isEmpty() || refused) {
        QCOMPARE(child<QLineEdit>(w.page, "path_edit")->text(), before);
        // No re-check may be pending, which shows that the field was not touched, rather than
        // changed and then set back.
        QVERIFY(!w.page->recheck_timer()->isActive());
        QCOMPARE(w.page->asar_path(), native(first.asar));
        QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(first));
        return;
    }
    // The field takes the dialog's answer as it is, forward slashes included, so this is compared
    // with `returned` and not with its native form.
    QCOMPARE(child<QLineEdit>(w.page, "path_edit")->text(), returned);
    QCOMPARE(w.page->asar_path(), native(first.asar)); // until the re-check
    QVERIFY(settle(w.page));
    QCOMPARE(w.page->asar_path(), native(second.asar));
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(second));
}

void TestPathPage::real_file_dialog_asks_for_one_exe()
{
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"));
    PathWizard w;

    // Answer the real dialog as a user would: look at it, pick the file, accept. The dialog
    // leaves its file name field alone while that field has the focus, so the focus is taken
    // off it first. Whatever it opens instead of closing (its "File not found" box, or itself
    // still open on a folder) is noted and closed, so the test fails instead of waiting.
    QString caption;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList refused;
    auto* poll = new QTimer(this);
    // Runs inside the dialog's own event loop, because click() does not return before the dialog
    // is closed. The results go into the locals above and are compared only afterwards.
    connect(poll, &QTimer::timeout, this, [&, poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            refused << box->text();
            box->reject();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            return;
        // A caption that is already filled in means that the dialog was answered on an earlier
        // tick. If it is still open, the choice was not accepted, so it is closed here instead of
        // being answered again and again.
        if (!caption.isEmpty()) {
            refused << QStringLiteral("still open on %1").arg(dialog->directory().path());
            poll->stop();
            dialog->reject();
            return;
        }
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        mode = dialog->fileMode();
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->setDirectory(install.root);
        dialog->selectFile(install.exe);
        // QFileDialog declares its accept() protected, while the one in QDialog is public. The
        // cast makes the call compile, and since the function is virtual the override still runs.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the choice
    });
    // Started before the click, since nothing after the click runs while the dialog is open.
    poll->start(10);
    child<QPushButton>(w.page, "browse_button")->click();
    // The timer may still tick until the event loop deletes it, but then there is no modal widget
    // and the tick does nothing.
    poll->deleteLater();

    // Compared first, so that a failure shows what the dialog objected to and not just a wrong
    // path later.
    QCOMPARE(refused, QStringList());
    QCOMPARE(caption, QStringLiteral("Select RSI Launcher"));
    QCOMPARE(filters, QStringList { QStringLiteral("Executables (*.exe)") });
    QCOMPARE(mode, QFileDialog::ExistingFile);
    // Brought to forward slashes before comparing, because the text in the field may use the
    // separators of the platform.
    QCOMPARE(
        QDir::fromNativeSeparators(child<QLineEdit>(w.page, "path_edit")->text()), install.exe);
    QVERIFY(settle(w.page));
    QCOMPARE(w.page->asar_path(), native(install.asar));
}

void TestPathPage::auto_search_not_found()
{
    // No process, no registry here, and the shortcut folders are empty.
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"));
    PathWizard w;
    // Detected beforehand to show that a search without a result takes nothing away: text, archive
    // path, label and Next must all survive it.
    QVERIFY(detect(w.page, install));
    const QString before = child<QLineEdit>(w.page, "path_edit")->text();

    SeenBox seen;
    accept_modal_boxes(&w.wizard, &seen);
    child<QPushButton>(w.page, "auto_search_button")->click();
    // The search asks the process list, the registry and the shortcuts: seconds under Wine.
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, SEARCH_TIMEOUT_MS);
    QCOMPARE(seen.title, QStringLiteral("Not found"));
    QCOMPARE(seen.text,
        QStringLiteral("Could not find RSI Launcher automatically.\n\n"
                       "Use Browse to select RSI Launcher.exe manually."));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QCOMPARE(seen.buttons, QStringList { QStringLiteral("OK") });

    QCOMPARE(child<QLineEdit>(w.page, "path_edit")->text(), before);
    QVERIFY(!w.page->recheck_timer()->isActive());
    QCOMPARE(w.page->asar_path(), native(install.asar));
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(install));
    QVERIFY(w.next_button()->isEnabled());
}

// Follows a successful search from the click to the moment the page has settled: busy while it
// runs, then the field filled, the focus moved to Next and the detection recorded.
void TestPathPage::auto_search_found()
{
    // No process or registry entry here: a Start menu shortcut leads to the install.
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("Games/RSI Launcher"));
    QTemporaryDir appdata;
    QVERIFY(appdata.isValid());
    QVERIFY(!write_shell_link(appdata.path()
            + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/"
                             "Roberts Space Industries/RSI Launcher.lnk"),
        native(install.exe))
                 .isEmpty());
    qputenv("APPDATA", QFile::encodeName(appdata.path()));
    // Runs when the test ends, also after a failed check. Locals are destroyed in reverse order,
    // so the wizard goes first, then the variable is restored, and only then is the folder it
    // named removed.
    const auto restore
        = qScopeGuard([this] { qputenv("APPDATA", QFile::encodeName(_empty_home.path())); });

    PathWizard w;
    // Text that leads to no install, settled before the search. The detection seen later can then
    // only come from the search and not from a re-check still under way.
    child<QLineEdit>(w.page, "path_edit")->setText(QStringLiteral("somewhere else"));
    QVERIFY(settle(w.page));
    SeenBox seen;
    accept_modal_boxes(&w.wizard, &seen);
    // Pressed from the keyboard: the focus is on it, which makes it the default button.
    child<QPushButton>(w.page, "auto_search_button")->setFocus(Qt::TabFocusReason);
    child<QPushButton>(w.page, "auto_search_button")->click();
    // The search runs off the window's thread; the page says so and takes no second click.
    QVERIFY(!child<QPushButton>(w.page, "auto_search_button")->isEnabled());
    QCOMPARE(child<QLabel>(w.page, "reason_label")->text(), QStringLiteral("Searching…"));
    // The field doubles as the sign that the search has ended; it holds "somewhere else" until the
    // result is applied.
    QTRY_COMPARE_WITH_TIMEOUT(
        child<QLineEdit>(w.page, "path_edit")->text(), native(install.exe), SEARCH_TIMEOUT_MS);
    QVERIFY(child<QPushButton>(w.page, "auto_search_button")->isEnabled());
    QCOMPARE(seen.count, 0);
    // Found: Return goes on with Next rather than searching once more.
    QCOMPARE(w.wizard.focusWidget(), w.next_button());
    QVERIFY(!child<QPushButton>(w.page, "auto_search_button")->isDefault());

    // Recorded at once; the field holds the executable, not the archive.
    QCOMPARE(child<QLineEdit>(w.page, "path_edit")->text(), native(install.exe));
    QCOMPARE(w.page->asar_path(), native(install.asar));
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(install));
    // Filling in the field sets off a re-check like typing does. It must arrive at the same
    // install and not undo what the search recorded.
    QVERIFY(settle(w.page));
    QCOMPARE(w.page->asar_path(), native(install.asar));
    QVERIFY(w.next_button()->isEnabled());
}

// The game's Lutris file names the prefix and the launcher is installed in that prefix, so the
// search can tell where the install came from and the label gains a second line.
void TestPathPage::auto_search_names_the_wine_prefix()
{
#ifdef Q_OS_WIN
    QSKIP("a launcher in a Wine prefix is found by the installer of the other systems");
#endif
    FakeWineHome home;
    QVERIFY(home.isValid());
    const QString prefix = home.prefix(home.home(QStringLiteral("Games/star-citizen")));
    home.lutris_game(
        QStringLiteral("star-citizen.yml"), "game:\n  prefix: " + prefix.toUtf8() + "\n");
    const FakeInstall install = home.launcher(prefix);
    // Takes the place of the environment set in initTestCase(). `home` is declared before the
    // guard, so the old environment is back before this home is removed.
    set_wine_environment_override(home.environment());
    const auto restore
        = qScopeGuard([this] { set_wine_environment_override(_wine_home.environment()); });

    PathWizard w;
    SeenBox seen;
    accept_modal_boxes(&w.wizard, &seen);
    child<QPushButton>(w.page, "auto_search_button")->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        child<QLineEdit>(w.page, "path_edit")->text(), native(install.exe), SEARCH_TIMEOUT_MS);
    QCOMPARE(seen.count, 0);
    const QString expected
        = detected_exe_text(install) + QStringLiteral("\nFound in Lutris prefix ") + prefix;
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), expected);
    // The re-check of the filled-in field keeps the line; another path drops it.
    QVERIFY(settle(w.page));
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), expected);
    // The second install lies in the same prefix, so the "Found in" line belongs to the path the
    // search found and not to whatever is in that prefix.
    const FakeInstall other = home.launcher(prefix, QStringLiteral("drive_c/Other/RSI Launcher"));
    child<QLineEdit>(w.page, "path_edit")->setText(other.exe);
    QVERIFY(settle(w.page));
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(other));
}

// Next goes by the last finished detection and not by text that has yet to be checked: the field
// names Second, but the state receives the archive of First.
void TestPathPage::next_within_delay_uses_earlier_detection()
{
    FakeLauncherDir dir;
    const FakeInstall first = dir.install(QStringLiteral("First"));
    const FakeInstall second = dir.install(QStringLiteral("Second"));
    PathWizard w;
    QVERIFY(detect(w.page, first));

    // The build page shows this manifest instead of fetching one.
    w.wizard.state().set_cached_manifest(Json::object());

    child<QLineEdit>(w.page, "path_edit")->setText(native(second.exe));
    QVERIFY(w.page->recheck_timer()->isActive());
    QVERIFY(w.next_button()->isEnabled());
    // The click is handled straight away, with no return to the event loop since the text was set,
    // so the delayed re-check has had no chance to run.
    w.next_button()->click();
    QCOMPARE(w.wizard.currentId(), int(BUILD_SELECT_PAGE_ID));
    QCOMPARE(w.wizard.state().asar_path(), native(first.asar));
}

void TestPathPage::next_without_detection_is_refused()
{
    PathWizard w;
    SeenBox seen;
    accept_modal_boxes(&w.wizard, &seen);
    // Called directly because Next is disabled while nothing is detected, and a click on a
    // disabled button does nothing.
    QVERIFY(!w.page->validatePage());
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.title, QStringLiteral("Invalid path"));
    QCOMPARE(seen.text,
        QStringLiteral("Could not resolve a valid RSI Launcher install.\n\n"
                       "Select RSI Launcher.exe or use Auto search."));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    // The key must be absent altogether, which is stricter than holding an empty path.
    QVERIFY(!w.wizard.state().is_set(WizardState::Key::asar_path));
    QCOMPARE(w.wizard.currentId(), int(PATH_PAGE_ID));
}

void TestPathPage::logo_restored_on_entry()
{
    // Copies of a QPixmap share their cacheKey() until one is modified, so equal keys prove that
    // the header shows this very logo without comparing pixels.
    QPixmap logo(80, 80);
    logo.fill(Qt::darkCyan);
    {
        InstallerWizard wizard;
        wizard._jov_logo_pixmap = logo;
        // Emptied before show(), so the logo found afterwards must have been put there when the
        // page was entered.
        wizard.setPixmap(QWizard::LogoPixmap, QPixmap());
        wizard.setStartId(PATH_PAGE_ID);
        wizard.show();
        QCOMPARE(wizard.pixmap(QWizard::LogoPixmap).cacheKey(), logo.cacheKey());
    }
    {
        // Without a logo of its own the page leaves the header alone.
        InstallerWizard wizard;
        wizard._jov_logo_pixmap = QPixmap();
        wizard.setPixmap(QWizard::LogoPixmap, logo);
        wizard.setStartId(PATH_PAGE_ID);
        wizard.show();
        QCOMPARE(wizard.pixmap(QWizard::LogoPixmap).cacheKey(), logo.cacheKey());
    }
}

void TestPathPage::back_to_welcome_empties_path()
{
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("RSI Launcher"));
    // The server is shared with the other tests, so older requests are dropped for the count of 1
    // below to mean this wizard alone.
    _catalogue.clear_requests();
    // PathWizard is no use here, as it starts on the path page and this test has to come from the
    // welcome page and go back to it.
    InstallerWizard wizard;
    wizard.resize(800, 550);
    wizard.show();
    QCOMPARE(wizard.currentId(), int(WELCOME_PAGE_ID));
    // The welcome page's real version check lets the wizard on.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.button(QWizard::NextButton)->isEnabled(), 10000);
    QCOMPARE(_catalogue.request_count(QStringLiteral("/v2/content/manifest.json")), 1);
    wizard.next();
    QCOMPARE(wizard.currentId(), int(PATH_PAGE_ID));
    auto* page = qobject_cast<PathPage*>(wizard.currentPage());
    QVERIFY(page);
    QVERIFY(detect(page, install));

    wizard.back();
    QCOMPARE(wizard.currentId(), int(WELCOME_PAGE_ID));
    QCOMPARE(wizard.state().typed_path(), QString());
    // The wizard keeps the page after leaving it, so `page` can still be examined from the welcome
    // page.
    QCOMPARE(child<QLineEdit>(page, "path_edit")->text(), QString());
    // Emptying the field starts the usual delay as well, and the old detection is dropped only
    // once the re-check has run.
    QVERIFY(settle(page));
    QCOMPARE(page->asar_path(), QString());

    // Entering the page a second time must not bring the old text or detection back.
    wizard.next();
    QCOMPARE(wizard.currentId(), int(PATH_PAGE_ID));
    QCOMPARE(child<QLineEdit>(page, "path_edit")->text(), QString());
    QCOMPARE(child<QLabel>(page, "detected_label")->text(), QStringLiteral("Detected: \u2014"));
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
}

void TestPathPage::reason_under_the_field_data()
{
    QTest::addColumn<QString>("typed"); // relative to the temporary folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder")
        << QStringLiteral("nowhere/at all") << QStringLiteral("This folder does not exist.");
    QTest::newRow("empty folder") << QStringLiteral("Empty")
                                  << QStringLiteral("There is no RSI Launcher.exe in this folder.");
    // This folder has the executable but not the archive, so the reason names the missing part
    // instead of claiming that there is no launcher. Typing the executable itself, as in the next
    // row, gives the same reason.
    QTest::newRow("launcher without its archive")
        << QStringLiteral("Broken")
        << QStringLiteral("The launcher here has no %1.")
               .arg(native(QStringLiteral("resources/app.asar")));
    QTest::newRow("its executable typed") << QStringLiteral("Broken/RSI Launcher.exe")
                                          << QStringLiteral("The launcher here has no %1.")
                                                 .arg(native(QStringLiteral("resources/app.asar")));
    // Unlike "Empty", this folder has others below it, so the message also says that the folders
    // nearby were looked through.
    QTest::newRow("nothing nearby")
        << QStringLiteral("Tree")
        << QStringLiteral("No RSI Launcher.exe here, and none was found in the folders nearby.");
    QTest::newRow("another file typed") << QStringLiteral("Docs/notes.txt")
                                        << QStringLiteral("This is a file, not RSI Launcher.exe.");
    // An empty reason marks the row that succeeds: nothing is shown under the field and the page
    // is complete.
    QTest::newRow("found") << QStringLiteral("Tree/x/RSI Launcher") << QString();
}

void TestPathPage::reason_under_the_field()
{
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    FakeLauncherDir dir;
    QVERIFY(!dir.folder(QStringLiteral("Empty")).isEmpty());
    QVERIFY(!dir.file(QStringLiteral("Broken/RSI Launcher.exe"), FAKE_EXE_CONTENT).isEmpty());
    QVERIFY(!dir.folder(QStringLiteral("Tree/a/b/c")).isEmpty());
    QVERIFY(!dir.file(QStringLiteral("Docs/notes.txt"), QByteArrayLiteral("notes")).isEmpty());
    // Built for the successful row only. With an install under Tree in each row, "nothing nearby"
    // would find it and detect it.
    if (reason.isEmpty())
        QVERIFY(!dir.install(QStringLiteral("Tree/x/RSI Launcher")).root.isEmpty());

    PathWizard w;
    child<QLineEdit>(w.page, "path_edit")->setText(native(dir.path(typed)));
    QVERIFY(settle(w.page));
    QCOMPARE(child<QLabel>(w.page, "reason_label")->text(), reason);
    // A reason and a complete page exclude each other: the page is complete exactly when there is
    // nothing to explain.
    QCOMPARE(w.page->isComplete(), reason.isEmpty());
    if (!reason.isEmpty()) {
        QCOMPARE(
            child<QLabel>(w.page, "detected_label")->text(), QStringLiteral("Detected: \u2014"));
        // One line, under the field.
        QVERIFY(child<QLabel>(w.page, "reason_label")->isVisible());
        QVERIFY(child<QLabel>(w.page, "reason_label")->geometry().top()
            >= child<QLineEdit>(w.page, "path_edit")->geometry().bottom());
#ifndef Q_OS_WIN // a wider font there (Wine's stand-in, or large text) wraps it, as it may
        QVERIFY(child<QLabel>(w.page, "reason_label")->fontMetrics().horizontalAdvance(reason)
            <= child<QLabel>(w.page, "reason_label")->width());
#endif
    }
}

void TestPathPage::search_runs_off_the_window_thread()
{
    // The re-check returns at once and the answer comes later, through the event loop: the
    // page shows that it searches, and drops the answer for a text that changed since.
    FakeLauncherDir dir;
    const QString big = dir.folder(QStringLiteral("Big"));
    // The empty folders under g0 to g4 give the search something to work through, so that it is
    // still running when the text changes.
    for (int i = 0; i < 5; ++i)
        QVERIFY(make_empty_folders(big + QStringLiteral("/g%1").arg(i), 99));
    // Lies inside the folder being searched, so there is a real answer to drop. Without it, a page
    // that wrongly applied late answers could still pass.
    const FakeInstall inside = dir.install(QStringLiteral("Big/g0/RSI Launcher"));
    const FakeInstall install = dir.install(QStringLiteral("Other/RSI Launcher"));

    PathWizard w;
    child<QLineEdit>(w.page, "path_edit")->setText(native(big));
    // Called directly instead of waiting for the delay. The checks that follow run before control
    // returns to the event loop, so they see the page in the middle of its search.
    w.page->recheck();
    QVERIFY(w.page->is_searching());
    QCOMPARE(child<QLabel>(w.page, "reason_label")->text(), QStringLiteral("Searching…"));
    QCOMPARE(w.page->asar_path(), QString());
    // Typed on while the search runs: its answer (the install inside "Big") must not be
    // applied to the new text.
    child<QLineEdit>(w.page, "path_edit")->setText(native(install.exe));
    // Waits for the new text's delay and for whatever search is still running, so a late answer
    // for "Big" would have shown up by the time the checks are made.
    QVERIFY(settle(w.page));
    QCOMPARE(w.page->asar_path(), native(install.asar));
    QCOMPARE(child<QLabel>(w.page, "reason_label")->text(), QString());
    QCOMPARE(child<QLabel>(w.page, "detected_label")->text(), detected_exe_text(install));
    QVERIFY(w.page->asar_path() != native(inside.asar));
    QVERIFY(w.next_button()->isEnabled());
}

// Supplies main() with a QApplication and runs the slots. The moc output is included after it
// because the class with Q_OBJECT is defined in a source file and not in a header; without it the
// class's meta-object code would be missing.
QTEST_MAIN(TestPathPage)
#include "tst_path_page.moc"

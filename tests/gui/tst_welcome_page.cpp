// The installer version gate, and the welcome page in a real wizard against a loopback server.
#include "core/catalogue/manifest_fetch.h"
#include "core/catalogue/version_gate.h"
#include "core/wizard_state.h"
#include "gui/installer_wizard.h"
#include "gui/startup_check_window.h"
#include "gui/welcome_page.h"
#include "support/children.h"
#include "support/json_print.h"
#include "support/loopback_server.h"
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace jov;
using namespace jov::test;

namespace {

const QString PATH = QStringLiteral("/v2/content/manifest.json");
// Expected when a manifest gives no usable message of its own. A custom message replaces the first
// part, while the break and the closing sentence about the exit are still added after it.
const QString DEFAULT_STOP = QStringLiteral(
    "This Version of the Installer is outdated. Please download the latest version.<br><br>The "
    "installer will now exit.");

// Records whether the wizard ever came onto the screen.
class ShowWatch : public QObject {
public:
    // Goes to true once and is not reset, so even a short appearance of the wizard is caught by a
    // check made much later.
    bool shown_on_screen = false;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // A widget with WA_DontShowOnScreen still gets a Show event from show(), so the event type
        // alone proves nothing. Only a Show event that arrives without the attribute counts.
        auto* w = qobject_cast<QWidget*>(o);
        if (w && e->type() == QEvent::Show && !w->testAttribute(Qt::WA_DontShowOnScreen))
            shown_on_screen = true;
        // Returning false passes the event on; true would keep it from the wizard and change what
        // is being tested.
        return false;
    }
};

// The hidden start of the program, watched; gives the welcome page.
WelcomePage* start_hidden(InstallerWizard& wizard, ShowWatch& watch)
{
    // The filter and the attribute have to be in place before show(): a late filter would miss the
    // first Show event, and a late attribute would let the wizard appear.
    wizard.installEventFilter(&watch);
    wizard.setAttribute(Qt::WA_DontShowOnScreen, true);
    wizard.setFixedSize(800, 550);
    wizard.show();
    // Gives null if the page has another type, which is why callers check the result before using
    // it.
    return qobject_cast<WelcomePage*>(wizard.page(WELCOME_PAGE_ID));
}

} // namespace

// Runs the startup check from the request to its outcome. Each wizard test sets the server's
// answer, starts the wizard hidden, lets events run and then looks at what appeared: the wizard,
// the small check window or a message box. The server and its port are shared by the tests, so a
// test that stops the server has to start it again on the same port.
class TestWelcomePage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void gate_data();
    void gate();
    void stops_without_showing_the_wizard_data();
    void stops_without_showing_the_wizard();
    void accepted_version_reveals_the_wizard();
    void slow_check_shows_window_until_wizard_appears();
    void message_box_takes_over_from_window();
    void cancel_in_window_ends_without_wizard();
    void retry_fetches_again();
    void check_window_cancels_on_keys_data();
    void check_window_cancels_on_keys();

private:
    LoopbackServer _server;
    // Kept because the manifest address is fixed for the whole run. A server restarted on another
    // port would not be found.
    quint16 _port = 0;
};

void TestWelcomePage::initTestCase()
{
    QVERIFY(_server.start());
    _port = _server.port();
    // Read once by the program, at its first fetch.
    qputenv("JOV_MANIFEST_URL", _server.url(PATH).toEncoded());
    qunsetenv("JOV_HANDLER_BASE");
    // Confirms that the address comes from the variable set above, so the fetches below go to the
    // local server.
    QCOMPARE(MANIFEST_URL(), _server.url(PATH).toString());
}

void TestWelcomePage::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(std::ranges::none_of(QApplication::topLevelWidgets(),
                                 [](QWidget* w) { return w->isVisible(); }),
        2000);
    // Request counts start from zero in the next test, so it can expect exact numbers.
    _server.clear_requests();
}

void TestWelcomePage::gate_data()
{
    // The rows expect the entry 2.0.7, compared as text after trimming, to be what lets a manifest
    // in. Neither 2.0.07 nor v2.0.7 counts as the same version, and a newer one in the list does
    // not help.
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    const QString none;
    QTest::newRow("listed") << QByteArray("{\"installer_version\":[\"2.0.6\",\"2.0.7\"]}") << true
                            << none;
    // The parser turns the escapes into a tab and a no-break space, so trimming has to remove more
    // than plain blanks.
    QTest::newRow("trimmed entries")
        << QByteArray("{\"installer_version\":[\" \\t2.0.7\\u00a0\"]}") << true << none;
    QTest::newRow("other entries of any type")
        << QByteArray("{\"installer_version\":[null,3,{},\"2.0.7\"]}") << true << none;
    // The right version in a bare string is still refused; only an array is taken as a list.
    QTest::newRow("a string, not an array")
        << QByteArray("{\"installer_version\":\"2.0.7\"}") << false << DEFAULT_STOP;
    QTest::newRow("2.0.07") << QByteArray("{\"installer_version\":[\"2.0.07\"]}") << false
                            << DEFAULT_STOP;
    QTest::newRow("v2.0.7") << QByteArray("{\"installer_version\":[\"v2.0.7\"]}") << false
                            << DEFAULT_STOP;
    QTest::newRow("only newer") << QByteArray("{\"installer_version\":[\"2.0.8\",\"3\"]}") << false
                                << DEFAULT_STOP;
    QTest::newRow("case matters") << QByteArray("{\"installer_version\":[\"2.0.7-RC\"]}") << false
                                  << DEFAULT_STOP;
    QTest::newRow("empty list") << QByteArray("{\"installer_version\":[]}") << false
                                << DEFAULT_STOP;
    QTest::newRow("absent") << QByteArray("{}") << false << DEFAULT_STOP;
    QTest::newRow("manifest is an array")
        << QByteArray("[{\"installer_version\":[\"2.0.7\"]}]") << false << DEFAULT_STOP;
    // The message is trimmed first. A blank, a newline and a blank leave nothing, so the default
    // text is used.
    QTest::newRow("blank custom message")
        << QByteArray("{\"installer_version\":[],\"other_version_message\":\" \\n \"}") << false
        << DEFAULT_STOP;
    QTest::newRow("custom message false")
        << QByteArray("{\"other_version_message\":false}") << false << DEFAULT_STOP;
    QTest::newRow("custom message")
        << QByteArray("{\"installer_version\":[\"1.0\"],\"other_version_message\":"
                      "\"  Get <a href=\\\"https://x.test/dl\\\">the new one</a>. \"}")
        << false
        << QStringLiteral("Get <a href=\"https://x.test/dl\">the new one</a>.<br><br>The installer "
                          "will now exit.");
    // A number is accepted as a message, unlike false above, and is printed from its parsed value:
    // 2.50 becomes 2.5.
    QTest::newRow("custom message as number")
        << QByteArray("{\"other_version_message\":2.50}") << false
        << QStringLiteral("2.5<br><br>The installer will now exit.");
}

void TestWelcomePage::gate()
{
    QFETCH(QByteArray, manifest);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    // An accepted manifest gives an empty text, which matches the null string in the rows because
    // QString compares the two as equal.
    const auto [passed, text] = validate_installer_version(Json::parse(manifest.constData()));
    QCOMPARE(passed, ok);
    QCOMPARE(text, message);
}

void TestWelcomePage::stops_without_showing_the_wizard_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rich");

    // Rows are built after initTestCase() has run, so the port is already known here.
    const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(PATH);
    auto unavailable = [](const QString& details) {
        return QStringLiteral(
                   "Could not verify installer version (manifest unavailable).\n\nDetails: ")
            + details + QStringLiteral("\n\nFor safety reasons, the installer cannot continue.");
    };
    // The status and the body are only fillers in this row: the server is stopped and no route is
    // set.
    QTest::newRow("unreachable") << false << 200 << QByteArray()
                                 << unavailable(
                                        QStringLiteral("Connection failed: Connection refused (")
                                        + url + QLatin1Char(')'))
                                 << false;
    QTest::newRow("404") << true << 404 << QByteArray("{}")
                         << unavailable(
                                QStringLiteral("HTTP error: the server answered 404 Not Found for ")
                                + url)
                         << false;
    // The parser's words go to the log; the player reads what was sent.
    QTest::newRow("byte-order mark")
        << true << 200 << QByteArray("\xEF\xBB\xBF{\"installer_version\":[\"2.0.7\"]}")
        << unavailable(CATALOGUE_NOT_JSON_TEXT) << false;
    // The status is 200, so the request itself succeeds and only the body shows that this is not a
    // manifest.
    QTest::newRow("a login page")
        << true << 200
        << QByteArray("<!DOCTYPE html>\n<html><head><title>Hotel Wi-Fi</title></head></html>")
        << unavailable(CATALOGUE_WEB_PAGE_TEXT) << false;
    QTest::newRow("manifest is an array")
        << true << 200 << QByteArray("[\"2.0.7\"]") << DEFAULT_STOP << true;
    // No space occurs in the 300 letters, so the box has to add places to break. The expected text
    // is free of them, while the raw text checked in the test keeps them.
    QTest::newRow("not listed, a very long word")
        << true << 200
        << QByteArray("{\"installer_version\":[\"2.0.8\"],\"other_version_message\":\"Get it: ")
            + QByteArray(300, 'x') + QByteArray("\"}")
        << QStringLiteral("Get it: ") + QString(300, QLatin1Char('x'))
            + QStringLiteral("<br><br>The installer will now exit.")
        << true;
    QTest::newRow("not listed, custom message")
        << true << 200
        << QByteArray("{\"installer_version\":[\"2.0.8\"],\"other_version_message\":"
                      "\"Get <a href='https://x.test'>2.0.8</a>\"}")
        << QStringLiteral(
               "Get <a href='https://x.test'>2.0.8</a><br><br>The installer will now exit.")
        << true;
}

void TestWelcomePage::stops_without_showing_the_wizard()
{
    QFETCH(bool, reachable);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(bool, rich);
    if (reachable) {
        // Starts on the port kept from initTestCase(), since the manifest address names it.
        QVERIFY(_server.start(_port));
        Route route = Route::ok(body);
        route.status = status;
        _server.set_route(PATH, route);
    } else {
        _server.stop();
    }

    SeenBox seen;
    Qt::TextFormat format = Qt::AutoText;
    // Starts as true so that the check below fails if no box ever came up to set it.
    bool had_parent = true;
    answer_modal_boxes(this, &seen, [&](QMessageBox* box) {
        format = box->textFormat();
        had_parent = box->parentWidget() != nullptr;
        box->accept();
    });
    // Without this, a check that never ends would hang in exec(). After 15 seconds the loop ends
    // with code 1 and the compare with 0 fails.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    watchdog.start(15000);

    InstallerWizard wizard;
    ShowWatch watch;
    WelcomePage* page = start_hidden(wizard, watch);
    QVERIFY(page);
    QVERIFY(page->check_started());
    QVERIFY(!page->isComplete());
    QCOMPARE(child<QLabel>(page, "status_label")->text(),
        QStringLiteral("Verifying installer version…"));

    const int rc = QApplication::exec();
    QCOMPARE(rc, 0);
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.title, QStringLiteral("JOV Installer"));
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    // The box of an unavailable manifest offers Retry beside OK.
    QStringList buttons = seen.buttons;
    // The order of the buttons in a message box depends on the platform, so the names are sorted
    // before the compare.
    buttons.sort();
    const QStringList expected_buttons = rich
        ? QStringList { QStringLiteral("OK") }
        : QStringList { QStringLiteral("OK"), QStringLiteral("Retry") };
    QCOMPARE(buttons, expected_buttons);
    QVERIFY(!watch.shown_on_screen);
    QVERIFY(wizard.testAttribute(Qt::WA_DontShowOnScreen));
    // A manifest that was read but refused is not stored either, so nothing later can work with
    // it.
    QVERIFY(!wizard.state().cached_manifest().has_value());
    QVERIFY(!page->isComplete());
    QCOMPARE(format == Qt::RichText, rich);
    QVERIFY(!had_parent);
    // An address breaks at a slash of its path only, never after "http://"; a long word wraps.
    if (text.contains(QStringLiteral("http://")))
        QVERIFY(seen.raw_text.contains(QStringLiteral("p\u2060:\u2060/\u2060/\u2060")));
    if (rich) {
        // Finds 46 or more characters in a row without a space, an angle bracket or a zero-width
        // space, so 45 is the longest run allowed. In the row with 300 letters, removing the tags
        // joins the next word "The" to them, which makes 303 characters; they need at least seven
        // pieces and so six breaks.
        static const QRegularExpression unbroken(QStringLiteral("[^\\s<>\u200B]{46,}"));
        QString words = seen.raw_text;
        // Tags go first because they are not displayed: a long address inside a link cannot widen
        // the box.
        words.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        QVERIFY2(!unbroken.match(words).hasMatch(), qPrintable(words));
    }
    // Later rows and tests use the same server, so it comes back on the port the address names.
    if (!reachable)
        QVERIFY(_server.start(_port));
}

void TestWelcomePage::retry_fetches_again()
{
    // The first fetch fails; Retry asks again by the same rules and this time is let in.
    _server.set_route(PATH, Route::status_only(404));
    SeenBox seen;
    // The route changes before the click, so the second request already finds the good manifest.
    // Clicking first could fetch the 404 again.
    answer_modal_boxes(this, &seen, [this](QMessageBox* box) {
        _server.set_route(PATH, Route::ok(QByteArray("{\"installer_version\":[\"2.0.7\"]}")));
        box->button(QMessageBox::Retry)->click();
    });
    InstallerWizard wizard;
    ShowWatch watch;
    WelcomePage* page = start_hidden(wizard, watch);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(watch.shown_on_screen, 10000);
    QCOMPARE(seen.count, 1);
    QVERIFY(seen.text.startsWith(
        QStringLiteral("Could not verify installer version (manifest unavailable).")));
    QVERIFY(page->isComplete());
    QCOMPARE(child<QLabel>(page, "status_label")->text(), QStringLiteral("Ready."));
    // One request for the failed fetch and one for the retry.
    QCOMPARE(_server.request_count(PATH), 2);
    wizard.reject();
}

void TestWelcomePage::accepted_version_reveals_the_wizard()
{
    // The blanks around the version test the trimming, and the number written as 2.0 tests that
    // the stored copy keeps its form instead of becoming 2.
    const QByteArray manifest = "{\"installer_version\":[\" 2.0.7 \"],\"projects\":[],\"n\":2.0}";
    _server.set_route(PATH, Route::ok(manifest));

    InstallerWizard wizard;
    ShowWatch watch;
    WelcomePage* page = start_hidden(wizard, watch);
    QVERIFY(page);
    // Off-screen and not complete while the check runs.
    QVERIFY(!watch.shown_on_screen);
    QVERIFY(!page->isComplete());
    QVERIFY(wizard.pixmap(QWizard::LogoPixmap).isNull());

    QTRY_VERIFY_WITH_TIMEOUT(watch.shown_on_screen, 10000);
    QVERIFY(wizard.isVisible());
    QVERIFY(!wizard.testAttribute(Qt::WA_DontShowOnScreen));
    QCOMPARE(wizard.currentId(), int(WELCOME_PAGE_ID));
    // The button may be updated a little later than the page, so this waits instead of checking
    // once.
    QTRY_VERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    QVERIFY(page->isComplete());
    QCOMPARE(child<QLabel>(page, "status_label")->text(), QStringLiteral("Ready."));
    const std::optional<Json> cached = wizard.state().cached_manifest();
    QVERIFY(cached.has_value());
    QCOMPARE(*cached, Json::parse(manifest.constData()));
    QCOMPARE(jov::text_form((*cached)["n"]), QStringLiteral("2.0"));
    QCOMPARE(_server.request_count(PATH), 1);

    // Going on and back does not initialise the page again, so no second check.
    wizard.next();
    QCOMPARE(wizard.currentId(), int(PATH_PAGE_ID));
    wizard.back();
    QCOMPARE(wizard.currentId(), int(WELCOME_PAGE_ID));
    QVERIFY(page->isComplete());
    // A fetch made now arrives after anything the page could have started before it.
    QCOMPARE(fetch_manifest_json(_server.url(PATH).toString(), 3.0).error.has_value(), false);
    // One request came from the page and one from the line above. A second check started by going
    // back would make it three.
    QCOMPARE(_server.request_count(PATH), 2);
    wizard.hide();
}

void TestWelcomePage::slow_check_shows_window_until_wizard_appears()
{
    // The held answer keeps the check running for as long as the test needs: the server reports
    // paused and waits for release().
    Route held = Route::ok("{\"installer_version\":[\"2.0.7\"]}");
    held.pause_at = 0;
    _server.set_route(PATH, held);
    // The spy has to exist before the wizard starts, or it could miss the signal and the wait
    // below would time out.
    QSignalSpy paused(&_server, &LoopbackServer::paused);

    InstallerWizard wizard;
    ShowWatch watch;
    QVERIFY(start_hidden(wizard, watch));
    QVERIFY(paused.wait(5000));
    // The real second's delay, waited for with a bound; the wizard stays hidden meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(
        shown_window<StartupCheckWindow>("startup_check_window") != nullptr, 5000);
    StartupCheckWindow* window = shown_window<StartupCheckWindow>("startup_check_window");
    QCOMPARE(window->windowTitle(), QStringLiteral("JOV Installer"));
    QCOMPARE(child<QLabel>(window, "label")->text(), QStringLiteral("Checking for updates…"));
    QCOMPARE(child<QPushButton>(window, "cancel_btn")->text(), QStringLiteral("Cancel"));
    QVERIFY(!watch.shown_on_screen);

    _server.release();
    QTRY_VERIFY_WITH_TIMEOUT(watch.shown_on_screen, 10000);
    // Checked at once, without waiting: when the wizard is on the screen, the check window must
    // already be gone. The next check looks by class instead of by object name.
    QVERIFY(shown_window<StartupCheckWindow>("startup_check_window") == nullptr);
    QTRY_VERIFY(std::ranges::none_of(QApplication::topLevelWidgets(),
        [](QWidget* w) { return qobject_cast<StartupCheckWindow*>(w) && w->isVisible(); }));
    wizard.reject();
}

void TestWelcomePage::message_box_takes_over_from_window()
{
    Route held = Route::ok("{\"installer_version\":[\"0.1\"]}");
    held.pause_at = 0;
    _server.set_route(PATH, held);
    QSignalSpy paused(&_server, &LoopbackServer::paused);

    SeenBox seen;
    // Starts as true, so the final check fails if the handler never ran. The value is read while
    // the box is open, as the window could close later and hide an overlap.
    bool window_visible_under_box = true;
    answer_modal_boxes(this, &seen, [&](QMessageBox* box) {
        window_visible_under_box = std::ranges::any_of(QApplication::topLevelWidgets(),
            [](QWidget* w) { return qobject_cast<StartupCheckWindow*>(w) && w->isVisible(); });
        box->accept();
    });
    InstallerWizard wizard;
    ShowWatch watch;
    QVERIFY(start_hidden(wizard, watch));
    QVERIFY(paused.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(
        shown_window<StartupCheckWindow>("startup_check_window") != nullptr, 5000);
    _server.release();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
    QCOMPARE(seen.text, DEFAULT_STOP);
    QVERIFY(!window_visible_under_box);
    QVERIFY(!watch.shown_on_screen);
    wizard.reject();
}

void TestWelcomePage::cancel_in_window_ends_without_wizard()
{
    // This version would be let in, so after the cancel only the cancel itself can keep the wizard
    // away.
    Route held = Route::ok("{\"installer_version\":[\"2.0.7\"]}");
    held.pause_at = 0;
    _server.set_route(PATH, held);
    QSignalSpy paused(&_server, &LoopbackServer::paused);

    InstallerWizard wizard;
    ShowWatch watch;
    WelcomePage* page = start_hidden(wizard, watch);
    QVERIFY(paused.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(
        shown_window<StartupCheckWindow>("startup_check_window") != nullptr, 5000);
    QTest::mouseClick(
        child<QPushButton>(shown_window<StartupCheckWindow>("startup_check_window"), "cancel_btn"),
        Qt::LeftButton);
    // Checked right after the click, so the window has to close during the click and not at some
    // later turn of the event loop.
    QVERIFY(shown_window<StartupCheckWindow>("startup_check_window") == nullptr);
    QVERIFY(!wizard.isVisible());

    // The check's late answer brings up nothing: neither the wizard nor a box.
    _server.release();
    // qWaitFor() returns true as soon as one of the three things happens. Here it must not, so a
    // good run always takes the full three seconds; a shorter wait could miss a late answer.
    QVERIFY(!QTest::qWaitFor(
        [&] {
            return watch.shown_on_screen || QApplication::activeModalWidget() != nullptr
                || page->isComplete();
        },
        3000));
    // The late manifest is dropped as well and not only kept from view.
    QVERIFY(!wizard.state().cached_manifest().has_value());
}

void TestWelcomePage::check_window_cancels_on_keys_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void TestWelcomePage::check_window_cancels_on_keys()
{
    QFETCH(int, key);
    StartupCheckWindow window;
    QSignalSpy canceled(&window, &StartupCheckWindow::canceled);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With the focus on the button, a key could be handled by the button and by the window as
    // well.
    child<QPushButton>(&window, "cancel_btn")->setFocus();
    QTest::keyClick(child<QPushButton>(&window, "cancel_btn"), Qt::Key(key));
    // Exactly one signal is expected: a key that both pressed the button and closed the window
    // separately would give two.
    QCOMPARE(canceled.count(), 1);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestWelcomePage)
#include "tst_welcome_page.moc"

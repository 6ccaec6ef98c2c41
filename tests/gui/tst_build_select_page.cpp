// The build selection page in a real wizard: fetching and the Refresh button, the list and its
// details, tokens, and handing the Cancel button back.
#include "core/catalogue/manifest.h"
#include "core/catalogue/manifest_fetch.h"
#include "core/install/launcher_folder.h"
#include "core/launcher/process_check.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/build_row_widget.h"
#include "gui/build_select_page.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "support/asar_archive.h"
#include "support/children.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"
#include "support/modal.h"
#include "support/run_state_gate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace jov;
using namespace jov::test;

namespace {

// Keys in `extra` are merged last and replace the defaults of the same name, so a test can add
// notes or override an address without a builder of its own. The default address is on the local
// machine and serves nothing.
Json version(const char* mod_version, Json compatible, Json extra = Json::object())
{
    Json v = { { "active", true }, { "mod_version", mod_version },
        { "compatible_rsi_versions", std::move(compatible) },
        { "download_url", std::string("http://127.0.0.1:9/builds/") + mod_version + ".asar" } };
    v.update(extra);
    return v;
}

// Three projects as the catalogue serves them: a pinned one, a test one and a hidden one.
Json sample_manifest()
{
    // With launcher 2.1.0 installed the builds cover the outcomes: 2.3.1 lists it and is "ok",
    // 2.3.0 lists 2.1.5 and is "maybe", 2.2.0 lists only 3.0.0 and is "bad", and 2.4.0 lists
    // nothing and is "bad" too. The blanks around the updater address are there to be trimmed.
    return Json {
        { "installer_version", { "2.0.7" } },
        { "updater", { { "url", " http://127.0.0.1:9/updater/jov-updater.exe " } } },
        { "projects",
            {
                { { "id", "jov-stable" }, { "name", "JOV Launcher Mod" }, { "pinned", true },
                    { "project_active", true },
                    { "versions",
                        { version("2.3.1", { "2.1.0" },
                              { { "install_updater", true }, { "notes", "Faster start-up." },
                                  { "text", "Recommended." } }),
                            version("2.3.0", { "2.1.5" }), version("2.2.0", { "3.0.0" }) } } },
                { { "id", "jov-beta" }, { "name", "JOV Beta" }, { "test", true },
                    { "project_active", true },
                    { "versions", { version("2.4.0", Json::array()) } } },
                { { "id", "Night-Owl" }, { "name", "Night Owl" }, { "experimental", true },
                    { "versions", { version("0.9.0", { "2.1.0" }) } } },
            } },
    };
}

// Returns an empty string when the row has no BuildRowWidget, so a wrong row shows up as a failed
// comparison and not as a crash.
QString row_left(QListWidget* list, int row)
{
    auto* w = qobject_cast<BuildRowWidget*>(list->itemWidget(list->item(row)));
    return w ? child<QLabel>(w, "left_label")->text() : QString();
}

QString row_right(QListWidget* list, int row)
{
    auto* w = qobject_cast<BuildRowWidget*>(list->itemWidget(list->item(row)));
    return w ? child<QLabel>(w, "right_label")->text() : QString();
}

// Finds the first row with this id, or -1. Header rows give an empty id, so they cannot match a
// real one; with two builds of the same id only the upper row is found.
int row_of(QListWidget* list, const QString& build_id)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == build_id)
            return i;
    return -1;
}

// Fake launchers carry their version in the executable's content; on systems without version
// resources the page reads it from there.
std::optional<QString> version_from_fake_exe(const QString& exe)
{
    QFile f(exe);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString content = QString::fromUtf8(f.readAll());
    // Takes everything after "version " up to the next blank: the content "MZ fake launcher
    // version 2.1.0" gives "2.1.0". A file without that text gives nullopt, the same as one that
    // cannot be opened.
    const auto m = QRegularExpression(QStringLiteral("version (\\S+)")).match(content);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

// Sets the answer for later catalogue requests. Entering the page with a cached manifest does not
// ask for it, so a test sees the new document only after a refresh.
void serve(LoopbackServer& server, const Json& manifest)
{
    server.set_route(MANIFEST_PATH, Route::ok(QByteArray::fromStdString(manifest.dump())));
}

QByteArray fake_exe(const char* version)
{
    return QByteArray("MZ fake launcher version ") + version;
}

QByteArray read_all(const QString& path)
{
    // A file that cannot be opened reads as empty, which differs from any expected archive, so the
    // comparisons at the call sites fail instead of passing by accident.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The same bytes serve as the archive on disk and as the content an installation record describes.
// That equality is what makes the build count as installed, so both must come from this one value.
const QByteArray MOD_BUILD = asar_of("mod build 2.3.0\n");

} // namespace

// One server runs for the whole class, while launcher folders, box closers and the wizard belong
// to a single test. init() restores the default route and clears the request log; each test then
// opens its own wizard, and cleanup() takes it down in an order that lets a running fetch finish
// first.
class TestBuildSelectPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void cached_manifest_makes_no_request();
    void refresh_loads_then_counts_down();
    void second_refresh_within_cooldown_sends_nothing();
    void offline_placeholder_data();
    void offline_placeholder();
    void rows_tags_and_details();
    void selection_writes_properties_in_order();
    void hidden_project_unlocked_data();
    void hidden_project_unlocked();
    void token_messages_data();
    void token_messages();
    void enter_with_unwalkable_projects_reports_parse_error();
    void incompatible_build_refused();
    void launcher_running_blocks_next_data();
    void launcher_running_blocks_next();
    void two_builds_with_one_id();
    void updater_not_an_object();
    void back_and_forward_rereads_launcher_version();
    void fetch_running_across_back_and_forward();
    void next_gives_cancel_back();
    void back_from_install_page_restores_refresh();
    void catalogue_texts_stay_text();
    void refresh_countdown_moves_no_button();
    void focus_entering_the_list_selects_a_build();
    void plan_line_before_the_installation();
    void installed_build_marked_and_preselected_data();
    void installed_build_marked_and_preselected();
    void restore_original_data();
    void restore_original();
    void install_from_file_data();
    void install_from_file();

private:
    // A wizard on the path page, with `manifest` cached; `go_forward_with` takes it on.
    void open_on_path_page(const Json& manifest);
    void go_forward_with(const FakeInstall& install);
    // A wizard on the build page, with `manifest` cached (none: nothing cached).
    void open_on_build_page(const std::optional<Json>& manifest, const QString& asar = {});
    // Works whichever page is current, but needs an open wizard: it reads through the pointer
    // without a check.
    BuildSelectPage* page() const;
    // The wizard's Cancel button, which the build page turns into Refresh while it is shown. Tests
    // read its text to tell which role it has at the moment.
    QAbstractButton* cancel_btn() const;

    // Shared by all tests; init() clears the request log, so every count in a test starts from
    // zero.
    std::unique_ptr<LoopbackServer> _server;
    std::unique_ptr<InstallerWizard> _wizard;
    std::unique_ptr<FakeLauncherDir> _launchers;
    // Owns the modal box closers of one test.
    std::unique_ptr<QObject> _boxes;
    // The update-suppress flag that a restore clears goes here, not into the real profile.
    QTemporaryDir _appdata;
};

void TestBuildSelectPage::initTestCase()
{
    force_dark_mode(*qApp);
    // The temporary profile has to be valid before APPDATA points to it; otherwise a restore in a
    // later test would have no folder of its own to work in.
    QVERIFY(_appdata.isValid());
    qputenv("APPDATA", QFile::encodeName(_appdata.path()));
    _server = std::make_unique<LoopbackServer>();
    QVERIFY(_server->start());
    // Every fetch of the program goes to the loopback catalogue.
    qputenv("JOV_MANIFEST_URL", _server->url(MANIFEST_PATH).toString().toUtf8());
    // Confirms that the program takes its catalogue address from the variable. If it did not, this
    // check fails and Qt Test runs none of the test functions, so no request goes elsewhere.
    QCOMPARE(MANIFEST_URL(), _server->url(MANIFEST_PATH).toString());
}

void TestBuildSelectPage::init()
{
    _boxes = std::make_unique<QObject>();
    // Starts the counts afresh, since the server and its log outlive the single test.
    _server->clear_requests();
    // Puts the default document back, because an earlier test may have left a held or failing
    // route on the same path.
    serve(*_server, sample_manifest());
    // Fresh folders for each test, as several of them replace archives or write records.
    _launchers = std::make_unique<FakeLauncherDir>();
    set_process_running_override({});
}

void TestBuildSelectPage::cleanup()
{
    // Box closers of the test go first: they point at the test's own records.
    _boxes = std::make_unique<QObject>();
    // There is no wizard if the test ended before opening one, and page() below would then read
    // through a null pointer.
    if (_wizard) {
        // Whatever a failed test left behind: held answers go out, the boxes they lead to
        // are closed, and a fetch still on its way ends before the page goes.
        _server->release();
        // The closers are armed before the wait: a fetch that ends in an error opens a modal box,
        // and with nobody to close it the loop below could not get on.
        accept_modal_boxes(_boxes.get(), nullptr, 10);
        // The page must not be destroyed while its fetch thread runs, so the wizard is reset only
        // after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(!page()->fetch_thread_running(), 10000);
        _wizard->hide();
        _wizard.reset();
    }
    _boxes.reset();
    set_process_running_override({});
    // A box left open would take the input of the next test; it is reported here, at the test that
    // caused it.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

BuildSelectPage* TestBuildSelectPage::page() const
{
    return qobject_cast<BuildSelectPage*>(_wizard->page(BUILD_SELECT_PAGE_ID));
}

QAbstractButton* TestBuildSelectPage::cancel_btn() const
{
    return _wizard->button(QWizard::CancelButton);
}

void TestBuildSelectPage::open_on_build_page(
    const std::optional<Json>& manifest, const QString& asar)
{
    // Manifest, archive path and version reader are all set before show(), because entering the
    // page uses them: without a cached manifest it fetches at once, and the installation is read
    // for the given path.
    _wizard = std::make_unique<InstallerWizard>();
    if (manifest)
        _wizard->state().set_cached_manifest(*manifest);
    if (!asar.isEmpty())
        _wizard->state().set_asar_path(asar);
    // The fake executables have no version resource, so the page is given a reader that takes the
    // version from their content.
    page()->file_version_reader = version_from_fake_exe;
    _wizard->setStartId(BUILD_SELECT_PAGE_ID);
    // A fixed size keeps row widths and button positions the same from run to run, which the
    // checks on geometry and wrapping rely on.
    _wizard->setFixedSize(800, 550);
    _wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(_wizard.get()));
    QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
    // What is installed is read off the window's thread; the page says so meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!page()->is_reading_installation(), 10000);
}

void TestBuildSelectPage::open_on_path_page(const Json& manifest)
{
    // Sets no archive path: the path page has to supply it, as it does for a user. The version
    // reader goes in now, although the build page is entered only later by go_forward_with().
    _wizard = std::make_unique<InstallerWizard>();
    _wizard->state().set_cached_manifest(manifest);
    page()->file_version_reader = version_from_fake_exe;
    _wizard->setStartId(PATH_PAGE_ID);
    _wizard->setFixedSize(800, 550);
    _wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(_wizard.get()));
}

void TestBuildSelectPage::go_forward_with(const FakeInstall& install)
{
    auto* path_page = qobject_cast<PathPage*>(_wizard->page(PATH_PAGE_ID));
    // Sets the install root and not the archive: the path page has to find app.asar below it, and
    // the wait after this compares with that resolved path.
    child<QLineEdit>(path_page, "path_edit")->setText(install.root);
    // The path page resolves the text once typing has paused.
    QTRY_COMPARE_WITH_TIMEOUT(path_page->asar_path(), native(install.asar), 5000);
    QVERIFY(_wizard->button(QWizard::NextButton)->isEnabled());
    QTest::mouseClick(_wizard->button(QWizard::NextButton), Qt::LeftButton);
    // Waits for the page change, since the click on Next need not have led to the new page by the
    // time it returns.
    QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID), 5000);
}

// Entering with a cached manifest must show the list without asking the server, and must leave
// both Refresh and Enter ready for use.
void TestBuildSelectPage::cached_manifest_makes_no_request()
{
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    QVERIFY(row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.1")) >= 0);
    QVERIFY(!p->is_loading());
    // Refresh is there at once: entering with a cached manifest starts no cool-down.
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Refresh"));
    QVERIFY(cancel_btn()->isEnabled());
    QCOMPARE(child<QPushButton>(p, "token_btn")->text(), QStringLiteral("Enter"));
    QVERIFY(child<QPushButton>(p, "token_btn")->isEnabled());
    // A stray fetch would show as a loading page or a request; the wait ends when it does.
    QVERIFY(!QTest::qWaitFor(
        [&] { return p->is_loading() || _server->request_count(MANIFEST_PATH) > 0; }, 1000));
    // The wait before this ends early if a request comes in, and then fails; this line states the
    // exact count for the log.
    QCOMPARE(_server->request_count(MANIFEST_PATH), 0);
}

void TestBuildSelectPage::refresh_loads_then_counts_down()
{
    // The catalogue holds its answer until the loading state has been looked at.
    Route held = Route::ok(QByteArray::fromStdString(sample_manifest().dump()));
    // Holds the answer from its first byte until release(), so the loading state lasts as long as
    // the checks need and does not depend on timing.
    held.pause_at = 0;
    _server->set_route(MANIFEST_PATH, held);
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();

    // The spy is connected before the click, so a signal sent soon after the request starts is not
    // lost.
    QSignalSpy paused(_server.get(), &LoopbackServer::paused);
    QTest::mouseClick(cancel_btn(), Qt::LeftButton);
    QVERIFY(paused.wait(5000));
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Loading…"));
    QVERIFY(!cancel_btn()->isEnabled());
    QCOMPARE(child<QPushButton>(p, "token_btn")->text(), QStringLiteral("Loading…"));
    QVERIFY(!child<QPushButton>(p, "token_btn")->isEnabled());
    QVERIFY(!child<QListWidget>(p, "list")->isEnabled());
    QVERIFY(!p->isComplete());
    QVERIFY(_wizard->isVisible()); // the button no longer closes the wizard
    // From here the fetch can finish; all checks on the loading state have to stand above this
    // line.
    _server->release();

    QTRY_VERIFY_WITH_TIMEOUT(!p->is_loading(), 5000);
    QCOMPARE(_server->request_count(MANIFEST_PATH), 1);
    QVERIFY(child<QListWidget>(p, "list")->isEnabled());
    QCOMPARE(child<QPushButton>(p, "token_btn")->text(), QStringLiteral("Enter"));
    // Matches texts such as "Refresh (2.8s)": one digit from 0 to 3, a dot and one more digit.
    // "Refresh (4.0s)" does not match, so a longer cool-down would fail here.
    const QRegularExpression countdown(QStringLiteral("^Refresh \\(([0-3])\\.\\ds\\)$"));
    QVERIFY2(countdown.match(cancel_btn()->text()).hasMatch(), qPrintable(cancel_btn()->text()));
    QVERIFY(!cancel_btn()->isEnabled());
    // The 200 ms timer moves the countdown on by itself.
    const QString first = cancel_btn()->text();
    QTRY_VERIFY_WITH_TIMEOUT(cancel_btn()->text() != first, 1000);
    QVERIFY(countdown.match(cancel_btn()->text()).hasMatch());
    // Four seconds cover the whole countdown; when it ends the text loses its number and the
    // button can be pressed again.
    QTRY_COMPARE_WITH_TIMEOUT(cancel_btn()->text(), QStringLiteral("Refresh"), 4000);
    QVERIFY(cancel_btn()->isEnabled());
}

void TestBuildSelectPage::second_refresh_within_cooldown_sends_nothing()
{
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    // Calls the slot directly, because the button is disabled while loading and during the
    // cool-down and a click would never reach it. So the page's own guard is tested, not the
    // button's state.
    p->on_wizard_refresh_versions();
    // Pressed again while the first fetch still runs, and again once it has ended.
    p->on_wizard_refresh_versions();
    QTRY_VERIFY_WITH_TIMEOUT(!p->is_loading(), 5000);
    p->on_wizard_refresh_versions();
    // qWaitFor() returns false when nothing happened, which is the wanted result. One second is
    // shorter than the cool-down, so the last check can still find the countdown on the button.
    QVERIFY(!QTest::qWaitFor(
        [&] { return p->is_loading() || _server->request_count(MANIFEST_PATH) > 1; }, 1000));
    QVERIFY(!p->is_loading());
    QCOMPARE(_server->request_count(MANIFEST_PATH), 1);
    QVERIFY(cancel_btn()->text().startsWith(QStringLiteral("Refresh (")));
}

void TestBuildSelectPage::offline_placeholder_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text_start");
    QTest::addColumn<bool>("failed_manifest_cached");

    // A failed fetch brings no document, so nothing may be cached afterwards.
    QTest::newRow("fetch fails (500)")
        << 500 << QByteArray("oops") << QStringLiteral("Manifest unavailable")
        << QStringLiteral("Could not load manifest:\n") << false;
    // This body is valid JSON and the fetch succeeds, so it is cached; it fails only later, when
    // "projects" turns out to be the number 3 and cannot be walked.
    QTest::newRow("projects cannot be walked")
        << 200 << QByteArray(R"({"installer_version":["2.0.7"],"projects":3})")
        << QStringLiteral("Manifest parse error")
        << QStringLiteral("Manifest could not be processed:\n") << true;
}

void TestBuildSelectPage::offline_placeholder()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, title);
    QFETCH(QString, text_start);
    QFETCH(bool, failed_manifest_cached);

    _server->set_route(
        MANIFEST_PATH, status == 200 ? Route::ok(body) : Route::status_only(status, body));
    SeenBox seen;
    // Armed before the page opens, because entering it with nothing cached starts the fetch and
    // its failure opens the box.
    accept_modal_boxes(_boxes.get(), &seen);
    // Nothing cached: entering fetches at once.
    open_on_build_page(std::nullopt);
    BuildSelectPage* p = page();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    // The text must go on after the fixed start, so a box without a reason fails. The reason
    // itself is not compared.
    QVERIFY2(seen.text.startsWith(text_start) && seen.text.size() > text_start.size(),
        qPrintable(seen.text));
    QCOMPARE(_server->request_count(MANIFEST_PATH), 1);

    // One header and one placeholder build: both kinds of failure lead to the same two rows.
    QCOMPARE(child<QListWidget>(p, "list")->count(), 2);
    QCOMPARE(row_left(child<QListWidget>(p, "list"), 0), QStringLiteral("Offline"));
    QCOMPARE(row_right(child<QListWidget>(p, "list"), 0), QStringLiteral("offline"));
    QVERIFY(row_left(child<QListWidget>(p, "list"), 1)
                .contains(compat_dot_html(Compatibility::unknown)));
    QVERIFY(row_left(child<QListWidget>(p, "list"), 1).endsWith(QStringLiteral(" —")));
    QCOMPARE(row_right(child<QListWidget>(p, "list"), 1),
        QStringLiteral("PINNED  compatibility unknown"));

    child<QListWidget>(p, "list")->setCurrentRow(1);
    QCOMPARE(p->selected_build()->build_id(), QStringLiteral("fallback:offline"));
    QCOMPARE(child<QLabel>(p, "details_label")->text(),
        QStringLiteral("<b>Project:</b> Offline<br><b>Version:</b> —<br>"
                       "<b>Info:</b> Manifest could not be loaded."));
    // The placeholder can be selected and shows its details, but it must not let the user go on,
    // although its compatibility is only "unknown".
    QVERIFY(!p->isComplete());
    QVERIFY(!_wizard->button(QWizard::NextButton)->isEnabled());

    const auto cached = _wizard->state().cached_manifest();
    // The one difference between the two cases: the document that could not be processed stays
    // cached, the failed fetch leaves nothing.
    QCOMPARE(cached.has_value(), failed_manifest_cached);
    // Refresh once the cool-down has passed.
    QTRY_COMPARE_WITH_TIMEOUT(cancel_btn()->text(), QStringLiteral("Refresh"), 4000);
    QVERIFY(cancel_btn()->isEnabled());
}

void TestBuildSelectPage::rows_tags_and_details()
{
    const FakeInstall install
        = _launchers->install(QStringLiteral("RSI"), FAKE_ASAR_CONTENT, fake_exe("2.1.0"));
    Json m = sample_manifest();
    // Markup in the document is shown as text, in the rows and in the details.
    m["projects"][0]["versions"].push_back(version(
        "<b>9</b>&'\"", { "2.1.0" }, { { "notes", "<i>notes</i>" }, { "text", " a & b " } }));
    // Three cases in one list: " 2.1.0 " is trimmed and still matches the launcher, the empty
    // entry is dropped, and "<2.0>" has to be escaped. The details further down show "RSI 2.1.0,
    // &lt;2.0&gt;".
    m["projects"][0]["versions"][0]["compatible_rsi_versions"] = { " 2.1.0 ", "", "<2.0>" };
    open_on_build_page(m, install.asar);
    BuildSelectPage* p = page();
    QCOMPARE(p->installed_rsi_version(), std::optional<QString>(QStringLiteral("2.1.0")));

    // Pinned project first, then by name; builds newest first within their group.
    QStringList rows;
    // Header rows add an empty string, so the expected list also fixes where each group starts:
    // headers at 0 and 5, stable builds at 1 to 4, the beta build at 6. The row numbers below rely
    // on that.
    for (int i = 0; i < child<QListWidget>(p, "list")->count(); ++i)
        rows << child<QListWidget>(p, "list")->item(i)->data(Qt::UserRole).toString();
    QCOMPARE(rows,
        QStringList({ QString(), QStringLiteral("jov-stable:<b>9</b>&'\""),
            QStringLiteral("jov-stable:2.3.1"), QStringLiteral("jov-stable:2.3.0"),
            QStringLiteral("jov-stable:2.2.0"), QString(), QStringLiteral("jov-beta:2.4.0") }));

    QCOMPARE(row_left(child<QListWidget>(p, "list"), 0), QStringLiteral("JOV Launcher Mod"));
    QCOMPARE(row_right(child<QListWidget>(p, "list"), 0), QStringLiteral("jov-stable"));
    // Without any item flags a header can be neither selected nor used by mouse or keyboard.
    QCOMPARE(child<QListWidget>(p, "list")->item(0)->flags(), Qt::NoItemFlags);
    QCOMPARE(row_left(child<QListWidget>(p, "list"), 1),
        QStringLiteral("&nbsp;&nbsp;") + compat_dot_html(Compatibility::ok)
            + QStringLiteral(" &lt;b&gt;9&lt;/b&gt;&amp;&#x27;&quot;"));
    // Beside each dot the row says it in words, and says it to a screen reader too.
    QCOMPARE(row_right(child<QListWidget>(p, "list"), 2), QStringLiteral("PINNED  compatible"));
    QVERIFY(
        row_left(child<QListWidget>(p, "list"), 3).contains(compat_dot_html(Compatibility::maybe)));
    QCOMPARE(
        row_right(child<QListWidget>(p, "list"), 3), QStringLiteral("PINNED  maybe compatible"));
    // The list item carries the whole sentence as its accessible text, as the row's labels are
    // separate widgets laid over it.
    QCOMPARE(child<QListWidget>(p, "list")->item(3)->data(Qt::AccessibleTextRole).toString(),
        QStringLiteral("JOV Launcher Mod 2.3.0, maybe compatible with the installed RSI Launcher, "
                       "pinned"));
    QCOMPARE(child<QListWidget>(p, "list")->item(0)->data(Qt::AccessibleTextRole).toString(),
        QStringLiteral("Project JOV Launcher Mod"));
    QCOMPARE(row_right(child<QListWidget>(p, "list"), 4), QStringLiteral("PINNED  incompatible!"));
    QVERIFY(
        row_left(child<QListWidget>(p, "list"), 4).contains(compat_dot_html(Compatibility::bad)));
    // A build that names no compatible version counts as incompatible, not as unknown, once the
    // launcher's version is known.
    QCOMPARE(row_right(child<QListWidget>(p, "list"), 6), QStringLiteral("TEST  incompatible!"));
    auto* bad_row = qobject_cast<BuildRowWidget*>(
        child<QListWidget>(p, "list")->itemWidget(child<QListWidget>(p, "list")->item(4)));
    QCOMPARE(
        child<QLabel>(bad_row, "right_label")->styleSheet(), QStringLiteral("color: #e74c3c;"));
    auto* ok_row = qobject_cast<BuildRowWidget*>(
        child<QListWidget>(p, "list")->itemWidget(child<QListWidget>(p, "list")->item(2)));
    QCOMPARE(child<QLabel>(ok_row, "right_label")->styleSheet(),
        QStringLiteral("color: rgba(255,255,255,0.65);"));
    // Build rows are rich text because the dot is HTML, so catalogue text in them must be escaped.
    // Headers are plain text and take the name unescaped.
    QCOMPARE(child<QLabel>(ok_row, "left_label")->textFormat(), Qt::RichText);
    auto* header = qobject_cast<BuildRowWidget*>(
        child<QListWidget>(p, "list")->itemWidget(child<QListWidget>(p, "list")->item(0)));
    QVERIFY(child<QLabel>(header, "left_label")->font().bold());
    QCOMPARE(child<QLabel>(header, "left_label")->textFormat(), Qt::PlainText);

    // A header row as the current item counts as no selection.
    child<QListWidget>(p, "list")->setCurrentRow(0);
    QVERIFY(!p->selected_build());
    QCOMPARE(child<QLabel>(p, "details_label")->text(), QStringLiteral("Details: —"));

    // This build has markup in its version and notes and blanks around its text: the markup must
    // come out escaped and " a & b " trimmed to "a &amp; b".
    child<QListWidget>(p, "list")->setCurrentRow(1);
    QCOMPARE(child<QLabel>(p, "details_label")->text(),
        QStringLiteral("<b>Project:</b> JOV Launcher Mod<br>"
                       "<b>Version:</b> &lt;b&gt;9&lt;/b&gt;&amp;&#x27;&quot;<br>"
                       "<b>Compatible with:</b> RSI 2.1.0<br>"
                       "<b>Info:</b> &lt;i&gt;notes&lt;/i&gt;<br><b>Note:</b> a &amp; b"));
    child<QListWidget>(p, "list")->setCurrentRow(2);
    QCOMPARE(child<QLabel>(p, "details_label")->text(),
        QStringLiteral("<b>Project:</b> JOV Launcher Mod<br><b>Version:</b> 2.3.1<br>"
                       "<b>Compatible with:</b> RSI 2.1.0, &lt;2.0&gt;<br>"
                       "<b>Info:</b> Faster start-up.<br><b>Note:</b> Recommended."));
    QVERIFY(p->isComplete());
    QVERIFY(_wizard->button(QWizard::NextButton)->isEnabled());
}

void TestBuildSelectPage::selection_writes_properties_in_order()
{
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    // Connected after the page is open, so what was written on entry does not count and the list
    // holds the writes of this one selection.
    QSignalSpy changed(&_wizard->state(), &WizardState::changed);
    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.1")));
    QStringList names;
    for (const QList<QVariant>& args : std::as_const(changed))
        names << QString::fromLatin1(wizard_state_key_name(args.at(0).value<WizardState::Key>()));

    // An exact list: a further, repeated or reordered write fails. The digest and size keys are
    // among them although this build has neither, so values of a build selected earlier cannot
    // remain.
    QCOMPARE(names,
        QStringList({ QStringLiteral("build_id"), QStringLiteral("download_url"),
            QStringLiteral("mod_version"), QStringLiteral("project_name"),
            QStringLiteral("auto_update"), QStringLiteral("updater_url"),
            QStringLiteral("project_id"), QStringLiteral("build_sha256"),
            QStringLiteral("build_size"), QStringLiteral("updater_sha256") }));
    QCOMPARE(_wizard->state().build_id(), QStringLiteral("jov-stable:2.3.1"));
    QCOMPARE(
        _wizard->state().download_url(), QStringLiteral("http://127.0.0.1:9/builds/2.3.1.asar"));
    QCOMPARE(_wizard->state().mod_version(), QStringLiteral("2.3.1"));
    QCOMPARE(_wizard->state().project_name(), QStringLiteral("JOV Launcher Mod"));
    // Comes from "install_updater" of this build, while the updater address below comes from the
    // document's own "updater" object, with its blanks trimmed.
    QCOMPARE(_wizard->state().auto_update(), true);
    QCOMPARE(_wizard->state().updater_url(),
        QStringLiteral("http://127.0.0.1:9/updater/jov-updater.exe"));

    // Losing the selection keeps what was written.
    child<QListWidget>(p, "list")->setCurrentItem(nullptr);
    QVERIFY(!p->selected_build());
    QCOMPARE(_wizard->state().build_id(), QStringLiteral("jov-stable:2.3.1"));
    QVERIFY(!p->isComplete());
}

void TestBuildSelectPage::hidden_project_unlocked_data()
{
    QTest::addColumn<bool>("by_enter");
    QTest::addColumn<bool>("by_return");
    QTest::newRow("typed before Refresh") << false << false;
    QTest::newRow("by Enter") << true << false;
    QTest::newRow("by Return in the field") << true << true;
}

// Three ways to apply a token. Enter and Return work on the cached manifest, Refresh fetches it
// again; all of them must bring up the hidden project.
void TestBuildSelectPage::hidden_project_unlocked()
{
    QFETCH(bool, by_enter);
    QFETCH(bool, by_return);
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    QCOMPARE(row_of(child<QListWidget>(p, "list"), QStringLiteral("Night-Owl:0.9.0")), -1);

    // Blanks, a second token that matches nothing and mixed case all have to be tolerated:
    // "NIGHT-owl" unlocks the project with the id "Night-Owl".
    QTest::keyClicks(child<QLineEdit>(p, "token_edit"), QStringLiteral("  other; NIGHT-owl "));
    if (by_return)
        QTest::keyClick(child<QLineEdit>(p, "token_edit"), Qt::Key_Return);
    else if (by_enter)
        QTest::mouseClick(child<QPushButton>(p, "token_btn"), Qt::LeftButton);
    else
        QTest::mouseClick(cancel_btn(), Qt::LeftButton);
    // Return applies the token and leaves the wizard where it is.
    QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
    QTRY_VERIFY_WITH_TIMEOUT(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("Night-Owl:0.9.0")) >= 0, 5000);
    // Return sets both flags in its row, so `by_enter` alone tells the ways without a request from
    // the Refresh that makes one.
    QCOMPARE(_server->request_count(MANIFEST_PATH), by_enter ? 0 : 1);

    const int row = row_of(child<QListWidget>(p, "list"), QStringLiteral("Night-Owl:0.9.0"));
    QCOMPARE(row_left(child<QListWidget>(p, "list"), row - 1), QStringLiteral("Night Owl"));
    QCOMPARE(row_right(child<QListWidget>(p, "list"), row - 1),
        QString()); // a hidden project's id stays hidden
    QVERIFY(row_right(child<QListWidget>(p, "list"), row).startsWith(QStringLiteral("HIDDEN  ")));
    // The state keeps the text as it was typed, blanks and case included; only the comparison with
    // the ids is tolerant.
    QCOMPARE(_wizard->state().token(), QStringLiteral("  other; NIGHT-owl "));
}

void TestBuildSelectPage::token_messages_data()
{
    QTest::addColumn<bool>("cached");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << true << QStringLiteral("  ") << int(QMessageBox::Information)
                           << QStringLiteral("Please enter a hidden project token.");
    QTest::newRow("nothing loaded")
        << false << QStringLiteral("night-owl") << int(QMessageBox::Warning)
        << QStringLiteral("Build list is not loaded yet. Please wait or use Refresh.");
    // "jov-stable" is a real project but not a hidden one, so naming it must count as no match.
    QTest::newRow("no match") << true << QStringLiteral("jov-stable, nobody")
                              << int(QMessageBox::Information)
                              << QStringLiteral("This token does not match any hidden project.");
}

void TestBuildSelectPage::token_messages()
{
    QFETCH(bool, cached);
    QFETCH(QString, token);
    QFETCH(int, icon);
    QFETCH(QString, text);

    SeenBox seen;
    if (!cached) {
        // No manifest ever arrives: the fetch on entry fails.
        _server->set_route(MANIFEST_PATH, Route::status_only(500, "down"));
        accept_modal_boxes(_boxes.get(), &seen);
    }
    open_on_build_page(cached ? std::optional<Json>(sample_manifest()) : std::nullopt);
    BuildSelectPage* p = page();
    if (!cached)
        QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
    // The button is disabled while a fetch runs, and a click on it would then do nothing.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(p, "token_btn")->isEnabled(), 5000);
    // Taken once the page has settled, so the failed fetch on entry is part of the baseline and
    // only what the token does can change the numbers.
    const int rows_before = child<QListWidget>(p, "list")->count();
    const qsizetype requests_before = _server->request_count(MANIFEST_PATH);

    child<QLineEdit>(p, "token_edit")->setText(token);
    // A record of its own, because `seen` may already hold the box of the failed fetch.
    SeenBox token_box;
    accept_modal_boxes(_boxes.get(), &token_box);
    QTest::mouseClick(child<QPushButton>(p, "token_btn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(token_box.count, 1, 5000);
    QCOMPARE(token_box.title, QStringLiteral("Token"));
    QCOMPARE(int(token_box.icon), icon);
    QCOMPARE(token_box.text, text);
    QCOMPARE(child<QListWidget>(p, "list")->count(), rows_before);
    QCOMPARE(_server->request_count(MANIFEST_PATH), requests_before);
}

void TestBuildSelectPage::enter_with_unwalkable_projects_reports_parse_error()
{
    Json m = sample_manifest();
    // A number in place of the list: the document is valid JSON, but its projects cannot be
    // walked.
    m["projects"] = 3;
    SeenBox seen;
    // Two boxes are expected, one on entering the page and one after Enter, both written to the
    // same record. That is why the first text is copied before the second box replaces it.
    accept_modal_boxes(_boxes.get(), &seen, 2);
    open_on_build_page(m);
    BuildSelectPage* p = page();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(seen.title, QStringLiteral("Manifest parse error"));
    const QString first_text = seen.text;

    // Enter does not stay silent: it says again why there is nothing to unlock.
    child<QLineEdit>(p, "token_edit")->setText(QStringLiteral("night-owl"));
    QTest::mouseClick(child<QPushButton>(p, "token_btn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 2, 5000);
    QCOMPARE(seen.title, QStringLiteral("Manifest parse error"));
    QCOMPARE(seen.text, first_text);
    QVERIFY(seen.text.startsWith(QStringLiteral("Manifest could not be processed:\n")));
    // Still the header and the placeholder: the second report must not add rows.
    QCOMPARE(child<QListWidget>(p, "list")->count(), 2);
    QCOMPARE(child<QListWidget>(p, "list")->item(1)->data(Qt::UserRole).toString(),
        QStringLiteral("fallback:offline"));
    QCOMPARE(_server->request_count(MANIFEST_PATH), 0);
}

void TestBuildSelectPage::incompatible_build_refused()
{
    const FakeInstall install
        = _launchers->install(QStringLiteral("RSI"), FAKE_ASAR_CONTENT, fake_exe("2.1.0"));
    open_on_build_page(sample_manifest(), install.asar);
    BuildSelectPage* p = page();

    // No selection at all.
    SeenBox seen;
    accept_modal_boxes(_boxes.get(), &seen);
    // validateCurrentPage() is what Next runs. Here it shows its box and returns only after that
    // is closed, so the record can be read at once.
    QVERIFY(!_wizard->validateCurrentPage());
    QCOMPARE(seen.title, QStringLiteral("No selection"));
    QCOMPARE(seen.text, QStringLiteral("Please select a mod version."));

    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.2.0")));
    QCOMPARE(p->compat_status(QStringLiteral("jov-stable:2.2.0")), QStringLiteral("bad"));
    // The incompatible build does count as selected and shows its details; only Next is barred.
    // The message below is reached because validation is called directly.
    QVERIFY(p->selected_build());
    QVERIFY(!p->isComplete());
    QVERIFY(!_wizard->button(QWizard::NextButton)->isEnabled());
    // Armed again, as the first closer was for one box. The record is shared, so the count goes on
    // to 2.
    accept_modal_boxes(_boxes.get(), &seen);
    QVERIFY(!_wizard->validateCurrentPage());
    QCOMPARE(seen.count, 2);
    QCOMPARE(seen.title, QStringLiteral("Not compatible"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.text,
        QStringLiteral("This mod version is not compatible with your installed RSI Launcher "
                       "version.\nPlease choose a compatible build (green) or possibly compatible "
                       "build (orange)."));
    QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Refresh"));

    // "maybe" and "unknown" can be installed.
    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.0")));
    // The launcher is 2.1.0 and this build lists 2.1.5: no exact match, but close enough to be
    // offered.
    QCOMPARE(p->compat_status(QStringLiteral("jov-stable:2.3.0")), QStringLiteral("maybe"));
    QVERIFY(p->isComplete());
}

void TestBuildSelectPage::launcher_running_blocks_next_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("launcher running") << true;
    QTest::newRow("launcher closed") << false;
}

// Next asks whether the launcher runs on a worker: the page stays responsive and shows that it
// waits, and the answer, once in, decides as it always did.
void TestBuildSelectPage::launcher_running_blocks_next()
{
    QFETCH(bool, running);
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    auto* list = child<QListWidget>(p, "list");
    list->setCurrentRow(row_of(list, QStringLiteral("jov-stable:2.3.1")));
    QVERIFY(p->isComplete());

    // Forces the answer on the launcher and holds it back until open(), so the waiting state can
    // be examined for as long as needed. It has to be in place before Next is pressed.
    RunStateGate gate(running);
    SeenBox seen;
    accept_modal_boxes(_boxes.get(), &seen);
    // As a player without a mouse: Return in the list means Next.
    _wizard->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_wizard.get()));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(gate.wait_for_check());
    // The check may take time, so it must not run on the window's thread; this compares the thread
    // it was really called on.
    QVERIFY(gate.last_thread() != QThread::currentThread());

    // While the check is held, the page says so and offers nothing that would change the plan.
    QVERIFY(p->is_checking_run_state());
    QVERIFY(child<QLabel>(p, "run_state_label")->isVisible());
    QCOMPARE(p->cursor().shape(), Qt::BusyCursor);
    QVERIFY(!_wizard->button(QWizard::NextButton)->isEnabled());
    QVERIFY(!list->isEnabled());
    QVERIFY(!child<QLineEdit>(p, "token_edit")->isEnabled());
    QVERIFY(!cancel_btn()->isEnabled());
    // The window's thread goes on handling events meanwhile; another Next only waits too.
    bool timer_ran = false;
    // The timer can fire only if the event loop of the window's thread is turning, so it shows
    // that the held check does not block the window.
    QTimer::singleShot(0, _boxes.get(), [&timer_ran] { timer_ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timer_ran, 5000);
    // Called directly, since the button is disabled at this point. The second call must neither
    // change the page nor open a box.
    _wizard->next();
    QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
    QCOMPARE(seen.count, 0);

    // From here the held check can return its answer, so everything that concerns the waiting
    // state stands above.
    gate.open();
    if (running) {
        QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
        QCOMPARE(seen.title, QStringLiteral("RSI Launcher is running"));
        QCOMPARE(seen.text, CLOSE_LAUNCHER_BEFORE_INSTALLING_TEXT);
        QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
        QCOMPARE(cancel_btn()->text(), QStringLiteral("Refresh"));
        // Ready for another try.
        QVERIFY(!p->is_checking_run_state());
        QVERIFY(!child<QLabel>(p, "run_state_label")->isVisible());
        QCOMPARE(p->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(list->isEnabled());
        QVERIFY(_wizard->button(QWizard::NextButton)->isEnabled());
        // The keyboard is back in the list (the window's focus once the box is gone), where
        // Return tries again.
        QCOMPARE(_wizard->focusWidget(), list);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(INSTALL_PAGE_ID), 10000);
        QCOMPARE(_wizard->state().build_id(), QStringLiteral("jov-stable:2.3.1"));
        QVERIFY(!p->is_checking_run_state());
        // The installation page asks the same question when it is entered. That check is waited
        // for while the gate still exists, as it goes away at the end of this function.
        QTRY_VERIFY_WITH_TIMEOUT(
            !qobject_cast<InstallPage*>(_wizard->currentPage())->is_checking_run_state(), 10000);
    }
}

void TestBuildSelectPage::two_builds_with_one_id()
{
    Json m = sample_manifest();
    auto& versions = m["projects"][1]["versions"];
    // Both builds get the id "jov-beta:2.4.0", made of project and version, and differ only in
    // their notes.
    versions = { version("2.4.0", { "2.1.0" }, { { "notes", "first" } }),
        version("2.4.0", { "2.1.0" }, { { "notes", "second" } }) };
    open_on_build_page(m);
    BuildSelectPage* p = page();

    QList<int> rows;
    for (int i = 0; i < child<QListWidget>(p, "list")->count(); ++i)
        if (child<QListWidget>(p, "list")->item(i)->data(Qt::UserRole).toString()
            == QStringLiteral("jov-beta:2.4.0"))
            rows << i;
    QCOMPARE(rows.size(), 2);
    // Builds are looked up by id, and of two with the same id the later one is found. So the upper
    // row shows "second" as well, not its own "first".
    for (int row : rows) {
        child<QListWidget>(p, "list")->setCurrentRow(row);
        QVERIFY(child<QLabel>(p, "details_label")
                    ->text()
                    .endsWith(QStringLiteral("<b>Info:</b> second")));
        QCOMPARE(p->selected_build()->notes(), std::optional<QString>(QStringLiteral("second")));
    }
}

void TestBuildSelectPage::updater_not_an_object()
{
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.1")));
    // Makes sure there is an address to lose; without this the empty one at the end would prove
    // nothing.
    QVERIFY(!_wizard->state().updater_url().isEmpty());

    // The refreshed manifest lists other builds and an updater that holds no address.
    Json m = sample_manifest();
    // A bare string where an object with a "url" is expected. The page must treat it as no updater
    // and must not take the string for the address.
    m["updater"] = "http://127.0.0.1:9/updater.exe";
    m["projects"][0]["versions"] = { version("5.0.0", { "2.1.0" }) };
    serve(*_server, m);
    p->on_wizard_refresh_versions();
    QTRY_VERIFY_WITH_TIMEOUT(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:5.0.0")) >= 0, 5000);
    QCOMPARE(row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.1")), -1);
    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:5.0.0")));
    // Selecting the new build overwrites the address left by the old one with an empty one, and
    // the build can still be installed.
    QCOMPARE(_wizard->state().updater_url(), QString());
    QVERIFY(p->isComplete());
}

void TestBuildSelectPage::back_and_forward_rereads_launcher_version()
{
    // Two installations with different versions: 2.1.0 suits build 2.3.1, 3.0.0 suits only 2.2.0.
    // So the statuses swap if the page reads the version again, and stay if it keeps the old one.
    const FakeInstall old_install
        = _launchers->install(QStringLiteral("Old"), FAKE_ASAR_CONTENT, fake_exe("2.1.0"));
    const FakeInstall new_install
        = _launchers->install(QStringLiteral("New"), FAKE_ASAR_CONTENT, fake_exe("3.0.0"));

    open_on_path_page(sample_manifest());
    go_forward_with(old_install);
    BuildSelectPage* p = page();
    QCOMPARE(p->installed_rsi_version(), std::optional<QString>(QStringLiteral("2.1.0")));
    QCOMPARE(p->compat_status(QStringLiteral("jov-stable:2.3.1")), QStringLiteral("ok"));
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Refresh"));
    child<QLineEdit>(p, "token_edit")->setText(QStringLiteral("night-owl"));

    QTest::mouseClick(_wizard->button(QWizard::BackButton), Qt::LeftButton);
    QCOMPARE(_wizard->currentId(), int(PATH_PAGE_ID));
    // Leaving the page backwards has to give the button its own text and function back, not only
    // leaving it by Next.
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Cancel"));
    QVERIFY(cancel_btn()->isEnabled());

    go_forward_with(new_install);
    QCOMPARE(p->installed_rsi_version(), std::optional<QString>(QStringLiteral("3.0.0")));
    // Build 2.3.1 lists only 2.1.0, which was "ok" a moment ago; with launcher 3.0.0 it has to
    // turn "bad" while the manifest stays the same.
    QCOMPARE(p->compat_status(QStringLiteral("jov-stable:2.3.1")), QStringLiteral("bad"));
    QCOMPARE(p->compat_status(QStringLiteral("jov-stable:2.2.0")), QStringLiteral("ok"));
    // The token survives the way back, and unlocks silently.
    QCOMPARE(child<QLineEdit>(p, "token_edit")->text(), QStringLiteral("night-owl"));
    QVERIFY(row_of(child<QListWidget>(p, "list"), QStringLiteral("Night-Owl:0.9.0")) >= 0);
    QCOMPARE(_server->request_count(MANIFEST_PATH), 0);

    // Cancel on the path page closes the wizard again.
    QTest::mouseClick(_wizard->button(QWizard::BackButton), Qt::LeftButton);
    // The spy shows that the click really closed the wizard by rejecting it: had the button still
    // been Refresh, no signal would come.
    QSignalSpy rejected(_wizard.get(), &QDialog::rejected);
    QTest::mouseClick(cancel_btn(), Qt::LeftButton);
    QCOMPARE(rejected.size(), 1);
}

void TestBuildSelectPage::fetch_running_across_back_and_forward()
{
    const FakeInstall install
        = _launchers->install(QStringLiteral("RSI"), FAKE_ASAR_CONTENT, fake_exe("2.1.0"));
    open_on_path_page(sample_manifest());
    go_forward_with(install);
    BuildSelectPage* p = page();

    // The refreshed manifest is held by the server while the user goes Back and forward.
    Json refreshed = sample_manifest();
    // Version 5.0.0 is only in the document still on its way, so seeing it in the list proves that
    // the held answer was used.
    refreshed["projects"][0]["versions"] = { version("5.0.0", { "2.1.0" }) };
    Route held = Route::ok(QByteArray::fromStdString(refreshed.dump()));
    held.pause_at = 0;
    _server->set_route(MANIFEST_PATH, held);
    QSignalSpy paused(_server.get(), &LoopbackServer::paused);
    QTest::mouseClick(cancel_btn(), Qt::LeftButton);
    QVERIFY(paused.wait(5000));

    QTest::mouseClick(_wizard->button(QWizard::BackButton), Qt::LeftButton);
    // The button is Cancel again although the fetch goes on in the background: its role follows
    // the page shown, not the fetch.
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Cancel"));
    // Entering again must join the running fetch. A second request would show in the count at the
    // end.
    go_forward_with(install);
    // Still the one fetch: no second one starts, and the page says it is loading.
    QVERIFY(p->is_loading());
    QTRY_COMPARE_WITH_TIMEOUT(cancel_btn()->text(), QStringLiteral("Loading…"), 1000);
    QVERIFY(!cancel_btn()->isEnabled());
    QVERIFY(!p->isComplete());

    _server->release();
    QTRY_VERIFY_WITH_TIMEOUT(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:5.0.0")) >= 0, 5000);
    QVERIFY(!p->is_loading());
    QCOMPARE(p->compat_status(QStringLiteral("jov-stable:5.0.0")), QStringLiteral("ok"));
    QCOMPARE(_server->request_count(MANIFEST_PATH), 1);
}

void TestBuildSelectPage::next_gives_cancel_back()
{
    // The build's download is held by the server, so the installation is surely under way
    // when Cancel is pressed.
    const FakeInstall install = _launchers->install(QStringLiteral("RSI Launcher"));
    Json m = sample_manifest();
    // Points the build at the loopback server, as the default address serves nothing and the
    // download would fail before it could be cancelled.
    m["projects"][0]["versions"][0]["download_url"]
        = _server->url(QStringLiteral("/held.asar")).toString().toStdString();
    Route held = Route::ok(QByteArray(1 << 20, 'x'));
    // 64 KiB of the 1 MiB body go out before the server holds it, so the download has begun but
    // cannot finish.
    held.pause_at = 65536;
    _server->set_route(QStringLiteral("/held.asar"), held);
    QSignalSpy paused(_server.get(), &LoopbackServer::paused);
    open_on_build_page(m, native(install.asar));
    BuildSelectPage* p = page();
    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.1")));
    QTest::mouseClick(_wizard->button(QWizard::NextButton), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(INSTALL_PAGE_ID), 10000);
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Cancel"));
    QVERIFY(cancel_btn()->isEnabled());
    // The page must know itself that the button is no longer its own, or a press would start a
    // fetch behind the installation page.
    QVERIFY(!p->refresh_button_active());

    // The button is the wizard's Cancel again: it closes the wizard and fetches nothing. A
    // download still under way is stopped first, after the question, with its "Canceled" box.
    QTRY_VERIFY_WITH_TIMEOUT(!paused.isEmpty(), 5000);
    QSignalSpy rejected(_wizard.get(), &QDialog::rejected);
    test::SeenBox seen;
    // Two boxes follow one another: the question, which has a Yes button, and the notice
    // afterwards, which has none and is accepted. Testing for the button tells them apart.
    test::answer_modal_boxes(
        this, &seen,
        [](QMessageBox* box) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        },
        2);
    QTest::mouseClick(cancel_btn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!_wizard->isVisible(), 5000);
    QCOMPARE(seen.count, 2);
    QCOMPARE(rejected.size(), 1);
    // Only the catalogue's path is counted, so the held download does not disturb the check that
    // Cancel fetched no manifest.
    QCOMPARE(_server->request_count(MANIFEST_PATH), 0);
}

void TestBuildSelectPage::back_from_install_page_restores_refresh()
{
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    const int row = row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.0"));
    // Build 2.3.0 and not the first one, so that a page which merely selects its first build on
    // return would fail.
    child<QListWidget>(p, "list")->setCurrentRow(row);
    const int rows = child<QListWidget>(p, "list")->count();
    QTest::mouseClick(_wizard->button(QWizard::NextButton), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(INSTALL_PAGE_ID), 10000);

    _wizard->back();
    QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
    QCOMPARE(cancel_btn()->text(), QStringLiteral("Refresh"));
    QVERIFY(cancel_btn()->isEnabled());
    QCOMPARE(child<QListWidget>(p, "list")->count(), rows);
    // Going back must keep the rows, the current one and its details, without a new fetch or a new
    // choice.
    QCOMPARE(child<QListWidget>(p, "list")->currentRow(), row);
    QCOMPARE(p->selected_build()->build_id(), QStringLiteral("jov-stable:2.3.0"));
    QVERIFY(child<QLabel>(p, "details_label")->text().contains(QStringLiteral("2.3.0")));
    QVERIFY(p->isComplete());

    // The button refreshes again, once, and no longer closes the wizard.
    QTest::mouseClick(cancel_btn(), Qt::LeftButton);
    QVERIFY(_wizard->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!p->is_loading(), 5000);
    // Exactly one request: a button connected a second time on return would be noticed here or by
    // the wizard closing.
    QCOMPARE(_server->request_count(MANIFEST_PATH), 1);
}

void TestBuildSelectPage::catalogue_texts_stay_text()
{
    // 300 letters without a blank give a word wrap no place to break, the hardest case for the
    // width of the details.
    const QString long_word = QStringLiteral("x").repeated(300);
    Json manifest = sample_manifest();
    manifest["projects"][0]["id"] = "<b>bold-id</b>";
    manifest["projects"][0]["name"]
        = "<i>Markup</i> name long enough to be cut at the edge of a row of the list";
    manifest["projects"][0]["versions"][0]["notes"] = long_word.toStdString();
    open_on_build_page(manifest);
    BuildSelectPage* p = page();
    const int row = row_of(child<QListWidget>(p, "list"), QStringLiteral("<b>bold-id</b>:2.3.1"));
    // Build 2.3.1 is the first of its project, so its header is the row above; row 0 would leave
    // no room for one.
    QVERIFY(row > 0);
    auto* header = qobject_cast<BuildRowWidget*>(
        child<QListWidget>(p, "list")->itemWidget(child<QListWidget>(p, "list")->item(row - 1)));
    QVERIFY(header);
    QCOMPARE(child<QLabel>(header, "right_label")->textFormat(), Qt::PlainText);
    QCOMPARE(child<QLabel>(header, "right_label")->text(), QStringLiteral("<b>bold-id</b>"));
    QCOMPARE(child<QLabel>(header, "left_label")->textFormat(), Qt::PlainText);
    // Cut to fit, the name's tool tip shows the name as typed, not as markup.
    child<QLabel>(header, "left_label")->resize(60, child<QLabel>(header, "left_label")->height());
    // Narrowed to 60 pixels the label cannot hold the name, and only then is there a tool tip to
    // look at.
    const QString tip = child<QLabel>(header, "left_label")->toolTip();
    QVERIFY(!tip.isEmpty());
    // Tool tips may be read as HTML, so the text is rendered first and then compared: the visible
    // result must show the tags as typed, whatever escaping was used.
    QTextDocument rendered;
    rendered.setHtml(tip);
    QCOMPARE(rendered.toPlainText(),
        QStringLiteral(
            "<i>Markup</i> name long enough to be cut at the edge of a row of the list"));

    // The long word wraps: the details never scroll sideways.
    child<QListWidget>(p, "list")->setCurrentRow(row);
    QVERIFY(child<QLabel>(p, "details_label")->text().contains(QStringLiteral("xxxxxxxxxxxx")));
    QTRY_VERIFY(child<QLabel>(p, "details_label")->width()
        <= child<QLabel>(p, "details_label")->parentWidget()->width());
    // The label sits in the viewport of the scroll area, so the area itself is two parents up.
    const QScrollArea* scroll = qobject_cast<QScrollArea*>(
        child<QLabel>(p, "details_label")->parentWidget()->parentWidget());
    QVERIFY(scroll);
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    // More than two lines high at its present width, so the text was wrapped and not cut off.
    QVERIFY(child<QLabel>(p, "details_label")
                ->heightForWidth(child<QLabel>(p, "details_label")->width())
        > 2 * child<QLabel>(p, "details_label")->fontMetrics().lineSpacing());
}

void TestBuildSelectPage::refresh_countdown_moves_no_button()
{
    open_on_build_page(sample_manifest());
    QAbstractButton* next = _wizard->button(QWizard::NextButton);
    QAbstractButton* back = _wizard->button(QWizard::BackButton);
    // Positions are taken while the button says "Refresh"; the texts "Loading…" and the countdown,
    // which differ in length, must not move anything.
    const QRect next_at = next->geometry();
    const QRect back_at = back->geometry();
    const int width = cancel_btn()->width();
    QTest::mouseClick(cancel_btn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(cancel_btn()->text().startsWith(QStringLiteral("Refresh (")), 5000);
    // Lets a layout change that is still pending take effect; without this the old geometry could
    // be compared with itself.
    QCoreApplication::processEvents();
    QCOMPARE(cancel_btn()->width(), width);
    QCOMPARE(next->geometry(), next_at);
    QCOMPARE(back->geometry(), back_at);
    // Wide enough for its longest text.
    QVERIFY(cancel_btn()->width() >= cancel_btn()->sizeHint().width());
}

void TestBuildSelectPage::focus_entering_the_list_selects_a_build()
{
    open_on_build_page(sample_manifest());
    BuildSelectPage* p = page();
    QVERIFY(!p->selected_build());
    _wizard->activateWindow();
    // Focus events reach the list only in an active window, and the selection under test depends
    // on them.
    QVERIFY(QTest::qWaitForWindowActive(_wizard.get()));
    // By keyboard into the list: the first build is selected where the arrow keys start.
    child<QLineEdit>(p, "token_edit")->setFocus(Qt::OtherFocusReason);
    // The first build is in row 1, below its header. Focus coming in by Tab has to skip the
    // header, which cannot be selected.
    child<QListWidget>(p, "list")->setFocus(Qt::TabFocusReason);
    QVERIFY(p->selected_build());
    QCOMPARE(p->selected_build()->build_id(), QStringLiteral("jov-stable:2.3.1"));
    QVERIFY(child<QListWidget>(p, "list")->currentItem()->isSelected());

    // With a build chosen, focus coming back shows that one.
    const int chosen = row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-beta:2.4.0"));
    child<QListWidget>(p, "list")->setCurrentRow(chosen);
    child<QLineEdit>(p, "token_edit")->setFocus(Qt::TabFocusReason);
    // Clears the highlight but leaves the current item, so the list must select that one again on
    // focus and not fall back to the first build.
    child<QListWidget>(p, "list")->clearSelection();
    child<QListWidget>(p, "list")->setFocus(Qt::BacktabFocusReason);
    QCOMPARE(child<QListWidget>(p, "list")->currentRow(), chosen);
    QVERIFY(child<QListWidget>(p, "list")->currentItem()->isSelected());
    QCOMPARE(p->selected_build()->build_id(), QStringLiteral("jov-beta:2.4.0"));
}

void TestBuildSelectPage::plan_line_before_the_installation()
{
    const FakeInstall install = _launchers->install(QStringLiteral("Games/RSI Launcher"));
    open_on_build_page(sample_manifest(), native(install.asar));
    BuildSelectPage* p = page();
    // Nothing is selected yet, so there is no plan to state; a line naming no build or a leftover
    // one would be wrong.
    QCOMPARE(child<QLabel>(p, "plan_label")->text(), QString());
    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:2.3.1")));
    // The folder named is the install root, not the path of app.asar, and is written with the
    // separators of the platform.
    QCOMPARE(child<QLabel>(p, "plan_label")->text(),
        QStringLiteral("Install JOV Launcher Mod 2.3.1 into ") + native(install.root));
    QCOMPARE(child<QLabel>(p, "plan_label")->textFormat(), Qt::PlainText);
    QVERIFY(child<QLabel>(p, "plan_label")->isVisible());
}

namespace {

// The record an installation of `build_id` leaves; it describes `described`, and its time
// matches app.asar when `matches`.
bool write_record(
    const FakeInstall& install, const QString& build_id, const QByteArray& described, bool matches)
{
    // The archive's time is read when the record is made, so app.asar has to have its final
    // content by then; changing it later would make a matching record stale.
    const QFileInfo info(install.asar);
    Json r = Json::object();
    r[record_key::PROJECT_ID] = "jov-stable";
    r[record_key::PROJECT_NAME] = "JOV Launcher Mod";
    r[record_key::MOD_VERSION] = "2.3.0";
    r[record_key::BUILD_ID] = build_id.toStdString();
    // Size and digest come from `described` and not from the file, so a caller can write a record
    // that disagrees with the archive in place.
    r[record_key::SIZE] = described.size();
    r[record_key::SHA256] = sha256_hex(described).toStdString();
    if (matches)
        r[record_key::ARCHIVE_MTIME] = record_time(info.lastModified()).toStdString();
    r[record_key::INSTALLED_AT] = "2026-12-01T10:00:00Z";
    r[record_key::ORIGINAL_SHA256] = sha256_hex(FAKE_ASAR_CONTENT).toStdString();
    // Written by the program's own class, so the page reads a record in its real form and place.
    // False means that it could not be written, and the caller checks that.
    return LauncherFolder(install.asar).write_record(r);
}

} // namespace

void TestBuildSelectPage::installed_build_marked_and_preselected_data()
{
    // `record`: the build the installation record names (none: no record); `matches`: the
    // archive is still the one the record describes; `archive`: what app.asar holds.
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("marked");
    QTest::addColumn<bool>("restore_enabled");
    QTest::addColumn<QString>("reinstall"); // the Reinstall action's text; empty: not offered
    const QString installed = QStringLiteral("jov-stable:2.3.0");
    QTest::newRow("nothing installed, nothing kept")
        << QString() << false << false << FAKE_ASAR_CONTENT << QString() << false << QString();
    // The record, the archive and the catalogue agree, which is the one case in this table that
    // marks and preselects a build.
    QTest::newRow("installed build still offered")
        << installed << true << true << MOD_BUILD << installed << true << QString();
    // No build 1.0.0 is in the catalogue, so there is no row to mark, yet the page still knows
    // what is installed and the original can be restored.
    QTest::newRow("installed build no longer offered")
        << QStringLiteral("jov-stable:1.0.0") << true << true << MOD_BUILD << QString() << true
        << QString();
    // The launcher's own new archive: nothing to restore, the build can go in again.
    QTest::newRow("the launcher replaced the build")
        << installed << false << true << asar_of("launcher 2.2 archive\n") << QString() << false
        << QStringLiteral("Reinstall JOV Launcher Mod 2.3.0");
    // The archive equals the kept original, so there is nothing to restore; nor is Reinstall
    // offered, since the launcher has not replaced the build with something new.
    QTest::newRow("the original is back in place")
        << installed << false << true << FAKE_ASAR_CONTENT << QString() << false << QString();
}

// The record's build is marked and preselected while it is in place and on offer; "Restore
// original" is there while an original is kept and something else stands in its place.
void TestBuildSelectPage::installed_build_marked_and_preselected()
{
    QFETCH(QString, record);
    QFETCH(bool, matches);
    QFETCH(bool, kept);
    QFETCH(QByteArray, archive);
    QFETCH(QString, marked);
    QFETCH(bool, restore_enabled);
    QFETCH(QString, reinstall);
    const FakeInstall install = _launchers->install(QStringLiteral("RSI Launcher"), archive);
    const QString backups = install.resources + QStringLiteral("/jov_backups");
    // The backup folder is made in every case, so the first row tests a folder without an original
    // in it and not the lack of the folder.
    QVERIFY(!make_folder(backups).isEmpty());
    if (kept)
        QVERIFY(!make_file(backups + QStringLiteral("/original.app.asar"), FAKE_ASAR_CONTENT)
                     .isEmpty());
    // For a record that no longer matches, the described content is the build's bytes with "older"
    // appended, which no archive in the table has; size and digest then differ, and the time is
    // left out.
    if (!record.isEmpty())
        QVERIFY(write_record(install, record, matches ? archive : MOD_BUILD + "older", matches));

    open_on_build_page(sample_manifest(), native(install.asar));
    BuildSelectPage* p = page();
    // The page reports the id even when the catalogue no longer offers that build; it is empty
    // only when the archive is not what the record describes.
    QCOMPARE(p->installed_build_id(), matches ? record : QString());
    int marked_rows = 0;
    for (int i = 0; i < child<QListWidget>(p, "list")->count(); ++i) {
        const QString id = child<QListWidget>(p, "list")->item(i)->data(Qt::UserRole).toString();
        const bool shows_mark
            = row_left(child<QListWidget>(p, "list"), i).endsWith(QStringLiteral(" (installed)"));
        // Compared for every row, headers included, so a mark on a wrong row fails as well as one
        // that is lacking.
        QCOMPARE(shows_mark, !id.isEmpty() && id == marked);
        marked_rows += shows_mark ? 1 : 0;
    }
    QCOMPARE(marked_rows, marked.isEmpty() ? 0 : 1);
    if (marked.isEmpty()) {
        QVERIFY(!p->selected_build());
        QCOMPARE(child<QListWidget>(p, "list")->currentRow(), -1);
    } else {
        QVERIFY(p->selected_build());
        QCOMPARE(p->selected_build()->build_id(), marked);
        QCOMPARE(child<QListWidget>(p, "list")->currentRow(),
            row_of(child<QListWidget>(p, "list"), marked));
        // Preselecting has to write the state just as a click does, or Next would go on without a
        // build.
        QCOMPARE(_wizard->state().build_id(), marked);
        QVERIFY(p->isComplete());
    }
    QCOMPARE(child<QPushButton>(p, "restore_btn")->isEnabled(), restore_enabled);
    // isVisibleTo() asks about the button itself within the page, whatever the state of the window
    // around it.
    QCOMPARE(child<QPushButton>(p, "reinstall_btn")->isVisibleTo(p), !reinstall.isEmpty());
    if (!reinstall.isEmpty()) {
        QCOMPARE(child<QPushButton>(p, "reinstall_btn")->text(), reinstall);
        QVERIFY(
            child<QLabel>(p, "folder_label")->text().contains(QStringLiteral("updated itself")));
        QVERIFY(!child<QPushButton>(p, "restore_btn")->toolTip().isEmpty());
    }
    // Opening the page reads, hashes and compares, but must leave app.asar byte for byte as it
    // was.
    QCOMPARE(read_all(install.asar), archive); // looking changes nothing
}

void TestBuildSelectPage::restore_original_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("launcher_running");
    QTest::addColumn<int>("boxes"); // message boxes the click leads to
    QTest::newRow("confirmed") << true << false << 1;
    QTest::newRow("declined") << false << false << 1;
    // The question comes first and is answered with Yes; only then is the launcher checked, which
    // gives the second box.
    QTest::newRow("confirmed while the launcher runs") << true << true << 2;
}

// "Restore original" asks first, then the installation page puts the original back and shows
// the result with its log; declined or refused, nothing changes.
void TestBuildSelectPage::restore_original()
{
    QFETCH(bool, confirm);
    QFETCH(bool, launcher_running);
    QFETCH(int, boxes);
    const FakeInstall install = _launchers->install(QStringLiteral("RSI Launcher"), MOD_BUILD);
    const QString backups = install.resources + QStringLiteral("/jov_backups");
    const QString updater = install.resources + QStringLiteral("/jov-updater.exe");
    QVERIFY(
        !make_file(backups + QStringLiteral("/original.app.asar"), FAKE_ASAR_CONTENT).isEmpty());
    // The record matches the archive, so the page takes the build as installed; together with the
    // kept original this enables the button checked below.
    QVERIFY(write_record(install, QStringLiteral("jov-stable:2.3.0"), MOD_BUILD, true));
    QVERIFY(!make_file(updater, "updater").isEmpty());
    open_on_build_page(sample_manifest(), native(install.asar));
    BuildSelectPage* p = page();
    QVERIFY(child<QPushButton>(p, "restore_btn")->isEnabled());
    // Set after the page has opened, so the running launcher is met first by the click and not on
    // entry.
    if (launcher_running)
        set_process_running_override([](const QString&) { return true; });

    QStringList titles;
    answer_modal_boxes(
        _boxes.get(), nullptr,
        [&titles, confirm](QMessageBox* box) {
            titles << box->windowTitle();
            // The question offers Yes and No; the notice about the running launcher has no such
            // button and is accepted. The title of each is noted, so their order can be checked.
            if (QAbstractButton* b = box->button(confirm ? QMessageBox::Yes : QMessageBox::No))
                b->click();
            else
                box->accept();
        },
        boxes);
    QTest::mouseClick(child<QPushButton>(p, "restore_btn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(titles.size(), boxes, 5000);
    QCOMPARE(titles.first(), QStringLiteral("Restore original"));

    if (!confirm || launcher_running) {
        if (launcher_running)
            QCOMPARE(titles.last(), QStringLiteral("RSI Launcher is running"));
        QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
        // The state must not keep the wish to restore: a later Next would otherwise lead to a
        // restore where an installation was chosen.
        QVERIFY(!_wizard->state().restore_original());
        QCOMPARE(read_all(install.asar), MOD_BUILD);
        QVERIFY(QFileInfo::exists(updater));
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(INSTALL_PAGE_ID), 10000);
    auto* install_page = qobject_cast<InstallPage*>(_wizard->currentPage());
    QVERIFY(install_page->is_restoring());
    // The restore runs on its own once the page has its answer on the launcher, so the page's
    // first title may already have given way to its ending.
    QTRY_VERIFY_WITH_TIMEOUT(install_page->isComplete(), 10000);
    QCOMPARE(install_page->title(), QStringLiteral("Original restored"));
    QVERIFY(child<QPlainTextEdit>(install_page, "log_box")
                ->toPlainText()
                .contains(QStringLiteral("Original restored.")));
    QCOMPARE(read_all(install.asar), FAKE_ASAR_CONTENT);
    // A restore also takes away the updater that was placed beside the archive, not just the
    // archive itself.
    QVERIFY(!QFileInfo::exists(updater));
    QVERIFY(_wizard->state().install_success());
    QCOMPARE(_wizard->state().install_message(),
        QStringLiteral("The original RSI Launcher files were restored."));
    const std::optional<Json> record = LauncherFolder(install.asar).read_record().json;
    // The record is kept and gets the time of the restore, so the folder's history is not lost.
    QVERIFY(record && (*record)[record_key::RESTORED_AT].is_string());

    _wizard->next();
    QCOMPARE(_wizard->currentId(), int(FINISH_PAGE_ID));
    QCOMPARE(_wizard->currentPage()->subTitle(),
        QStringLiteral("The RSI Launcher's own files are back in place."));

    // Back on the build page, nothing is marked and there is nothing left to put back.
    _wizard->back();
    // Two steps back from the finish page, over the installation page to the build page.
    _wizard->back();
    QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
    // Entering the page reads the installation again on another thread, so the button's state
    // means something only after this wait.
    QTRY_VERIFY_WITH_TIMEOUT(!p->is_reading_installation(), 10000);
    QVERIFY(!child<QPushButton>(p, "restore_btn")->isEnabled());
    QCOMPARE(p->installed_build_id(), QString());
}

// "Install from file…" installs the selected build from a file the user chose, by the same
// steps and checks as a download; nothing is fetched, and a wrong file changes nothing.
void TestBuildSelectPage::install_from_file_data()
{
    QTest::addColumn<bool>("with_digest");
    QTest::addColumn<bool>("right_file");
    QTest::addColumn<bool>("chosen"); // the dialog answered with a file
    QTest::newRow("the right file") << true << true << true;
    QTest::newRow("a wrong file") << true << false << true;
    QTest::newRow("dialog closed") << true << true << false;
    // Without a digest in the catalogue a chosen file could not be checked, so the button stays
    // disabled and the test ends there.
    QTest::newRow("no digest in the catalogue") << false << true << true;
}

void TestBuildSelectPage::install_from_file()
{
    QFETCH(bool, with_digest);
    QFETCH(bool, right_file);
    QFETCH(bool, chosen);
    const QByteArray build = asar_of("build 5.0.0 from a friend\n");
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString file = elsewhere.filePath(QStringLiteral("app.asar"));
    // The wrong file is not the archive the catalogue describes; its size and digest both differ.
    QVERIFY(!make_file(file, right_file ? build : QByteArray("another file\n")).isEmpty());
    Json extra = { { "size", build.size() } };
    // The digest is left out in one case only, the size is given in all of them: a size alone must
    // not enable the button.
    if (with_digest)
        extra["sha256"]
            = QCryptographicHash::hash(build, QCryptographicHash::Sha256).toHex().toStdString();
    const Json manifest = { { "installer_version", { "2.0.7" } },
        { "projects",
            { { { "id", "jov-stable" }, { "name", "JOV Launcher Mod" }, { "project_active", true },
                { "versions", { version("5.0.0", { "2.1.0" }, extra) } } } } } };
    const FakeInstall install
        = _launchers->install(QStringLiteral("RSI"), FAKE_ASAR_CONTENT, fake_exe("2.1.0"));
    open_on_build_page(manifest, native(install.asar));
    BuildSelectPage* p = page();
    QVERIFY(!child<QPushButton>(p, "from_file_btn")->isEnabled()); // nothing selected yet
    child<QListWidget>(p, "list")->setCurrentRow(
        row_of(child<QListWidget>(p, "list"), QStringLiteral("jov-stable:5.0.0")));
    QCOMPARE(child<QPushButton>(p, "from_file_btn")->isEnabled(), with_digest);
    if (!with_digest)
        return;
    int asked = 0;
    // Takes the place of the file dialog, which a test could not answer. An empty string means
    // that the dialog was closed without a choice.
    p->choose_file = [&] {
        ++asked;
        return chosen ? file : QString();
    };
    QTest::mouseClick(child<QPushButton>(p, "from_file_btn"), Qt::LeftButton);
    // Asked exactly once and already during the click, so no wait is needed.
    QCOMPARE(asked, 1);
    if (!chosen) {
        QCOMPARE(_wizard->currentId(), int(BUILD_SELECT_PAGE_ID));
        // Closing the dialog leaves no source file in the state, so a following Next would
        // download as usual.
        QCOMPARE(_wizard->state().source_file(), QString());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(_wizard->currentId(), int(INSTALL_PAGE_ID), 10000);
    QCOMPARE(_wizard->state().source_file(), native(file));
    auto* install_page = qobject_cast<InstallPage*>(_wizard->currentPage());
    QTRY_VERIFY_WITH_TIMEOUT(install_page->isComplete(), 10000);
    QCOMPARE(_wizard->state().install_success(), right_file);
    // A wrong file must leave the launcher's own archive untouched, which shows that the check
    // comes before anything is replaced.
    QCOMPARE(read_all(install.asar), right_file ? build : FAKE_ASAR_CONTENT);
    QVERIFY(child<QPlainTextEdit>(install_page, "log_box")
                ->toPlainText()
                .contains(QStringLiteral("Taking the build from the file ") + native(file)));
    // The address in the catalogue leads nowhere: had anything been fetched, it had failed.
    if (!right_file)
        QCOMPARE(_wizard->state().install_message(),
            QStringLiteral("The downloaded build is damaged (its checksum does not match). "
                           "Nothing was changed."));
}

QTEST_MAIN(TestBuildSelectPage)
#include "tst_build_select_page.moc"

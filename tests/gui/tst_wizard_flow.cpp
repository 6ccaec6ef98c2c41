// The whole wizard, driven like a user would: hidden start, version check, path, build,
// installation, finish; against the real loopback server and a fake install on disk.
#include "core/launcher/process_check.h"
#include "core/wizard_state.h"
#include "gui/build_select_page.h"
#include "gui/finish_page.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "gui/startup.h"
#include "support/asar_archive.h"
#include "support/children.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"
#include "support/modal.h"
#include "support/wizard_pages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace jov;
using namespace jov::test;

namespace {

const QByteArray NEW_ASAR = asar_of(QByteArrayLiteral("JOV build 1.0.0\n").repeated(20000));
const QByteArray UPDATER = QByteArrayLiteral("MZ jov updater\n").repeated(100);
const QString BUILD_ID = QStringLiteral("jov-stable:1.0.0");

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestWizardFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void full_installation();
    void launcher_started_before_installation_page();

private:
    // Runs the wizard from its hidden start to the installation page.
    void drive_to_install_page(InstallerWizard& w);

    LoopbackServer _server;
    QTemporaryDir _appdata;
    std::unique_ptr<FakeLauncherDir> _dir;
    FakeInstall _inst;
    std::atomic<int> _process_checks { 0 };
    // The launcher "runs" from this check on; -1: never. Read on the check's worker thread.
    std::atomic<int> _running_from_check { -1 };
};

void TestWizardFlow::initTestCase()
{
    QVERIFY(_server.start());
    const QByteArray manifest = QStringLiteral(R"({
  "installer_version": ["2.0.7"],
  "updater": {"url": "%1"},
  "projects": [
    {"id": "jov-stable", "name": "JOV Launcher Mod", "pinned": true, "project_active": true,
     "versions": [{"active": true, "mod_version": "1.0.0", "install_updater": true,
                   "compatible_rsi_versions": ["2.1.0"], "download_url": "%2",
                   "notes": "First build."}]}
  ]
})")
                                    .arg(_server.url(QStringLiteral("/jov-updater.exe")).toString(),
                                        _server.url(QStringLiteral("/build.asar")).toString())
                                    .toUtf8();
    _server.set_route(QStringLiteral("/v2/content/manifest.json"), Route::ok(manifest));
    _server.set_route(QStringLiteral("/build.asar"), Route::ok(Body::bytes(NEW_ASAR)));
    _server.set_route(QStringLiteral("/jov-updater.exe"), Route::ok(Body::bytes(UPDATER)));
    // Read once, on the first check: set before any wizard exists.
    qputenv(
        "JOV_MANIFEST_URL", _server.url(QStringLiteral("/v2/content/manifest.json")).toEncoded());
    qputenv("APPDATA", _appdata.path().toUtf8());
    set_process_running_override([this](const QString&) {
        const int n = _process_checks++;
        return _running_from_check >= 0 && n >= _running_from_check;
    });
}

void TestWizardFlow::init()
{
    _process_checks = 0;
    _running_from_check = -1;
    _server.clear_requests();
    _dir = std::make_unique<FakeLauncherDir>();
    _inst = _dir->install(QStringLiteral("Games/RSI Launcher"));
    QVERIFY(!_inst.asar.isEmpty());
}

void TestWizardFlow::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
    _dir.reset();
}

void TestWizardFlow::drive_to_install_page(InstallerWizard& w)
{
    QVERIFY(!prepare_wizard_start(w, {}));
    w.setFixedSize(800, 550);
    w.show();
    // Hidden until the manifest has been fetched and the version accepted.
    QVERIFY(w.testAttribute(Qt::WA_DontShowOnScreen) || w.state().cached_manifest().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(!w.testAttribute(Qt::WA_DontShowOnScreen), 10000);
    QVERIFY(w.state().cached_manifest().has_value());
    QCOMPARE(w.currentId(), WELCOME_PAGE_ID);
    QVERIFY(w.button(QWizard::NextButton)->isEnabled());
    QCOMPARE(_server.request_count(QStringLiteral("/v2/content/manifest.json")), 1);

    w.next();
    QCOMPARE(w.currentId(), PATH_PAGE_ID);
    auto* path_page = qobject_cast<PathPage*>(w.currentPage());
    // The user pastes the install folder, quotes and all.
    child<QLineEdit>(path_page, "path_edit")
        ->setText(QLatin1Char('"') + QDir::toNativeSeparators(_inst.root) + QLatin1Char('"'));
    QTRY_VERIFY_WITH_TIMEOUT(path_page->isComplete(), 5000);
    w.next();
    QCOMPARE(w.currentId(), BUILD_SELECT_PAGE_ID);
    QCOMPARE(QDir::fromNativeSeparators(w.state().asar_path()), _inst.asar);

    auto* build_page = qobject_cast<BuildSelectPage*>(w.currentPage());
    // The cached manifest is used: no second request.
    QCOMPARE(_server.request_count(QStringLiteral("/v2/content/manifest.json")), 1);
    QTRY_VERIFY(select_build(build_page, BUILD_ID));
    QCOMPARE(w.state().build_id(), BUILD_ID);
    QCOMPARE(w.state().auto_update(), true);
    QVERIFY(build_page->isComplete());
    w.next();
}

void TestWizardFlow::full_installation()
{
    InstallerWizard w;
    drive_to_install_page(w);
    QTRY_COMPARE_WITH_TIMEOUT(w.currentId(), INSTALL_PAGE_ID, 10000);
    auto* install_page = qobject_cast<InstallPage*>(w.currentPage());
    QTRY_VERIFY_WITH_TIMEOUT(install_page->isComplete(), 15000);
    QCOMPARE(w.state().install_success(), true);
    w.next();
    auto* finish = qobject_cast<FinishPage*>(w.currentPage());
    QCOMPARE(child<QLabel>(finish, "result")->text(),
        QStringLiteral(
            "Installation completed successfully!\n\nDo you want to start RSI Launcher now?"));
    child<QCheckBox>(finish, "start_checkbox")->setChecked(false);
    w.accept();
    QVERIFY(!w.isVisible());

    // Every file on disk: the new archive, one backup of the old, the updater and its digest,
    // the cleared flag, nothing temporary.
    QCOMPARE(read_all(_inst.asar), NEW_ASAR);
    const QString backups = _inst.resources + QStringLiteral("/jov_backups");
    // One backup, the launcher's own archive kept once, and the record of the installation.
    QCOMPARE(QDir(backups).entryList(QDir::Files).size(), 3);
    QCOMPARE(read_all(backups + QStringLiteral("/original.app.asar")), FAKE_ASAR_CONTENT);
    QVERIFY(QFile::exists(backups + QStringLiteral("/jov-installed.json")));
    const QStringList kept
        = QDir(backups).entryList({ QStringLiteral("rsi.launcher.backup.*") }, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY(kept.first().startsWith(QStringLiteral("rsi.launcher.backup.")));
    QCOMPARE(read_all(backups + QLatin1Char('/') + kept.first()), FAKE_ASAR_CONTENT);
    QCOMPARE(read_all(_inst.resources + QStringLiteral("/jov-updater.exe")), UPDATER);
    QCOMPARE(read_all(_inst.resources + QStringLiteral("/jov-updater.256")),
        QCryptographicHash::hash(UPDATER, QCryptographicHash::Sha256).toHex());
    QCOMPARE(QDir(_inst.resources).entryList(QDir::Files | QDir::Hidden),
        (QStringList { QStringLiteral("app.asar"), QStringLiteral("jov-updater.256"),
            QStringLiteral("jov-updater.exe") }));
    QVERIFY(
        QFile::exists(_appdata.filePath(QStringLiteral("rsilauncher/jov-cig-update-suppress.json")))
        || QFile::exists(
            _appdata.filePath(QStringLiteral("rsirclauncher/jov-cig-update-suppress.json")))
        || QFile::exists(
            _appdata.filePath(QStringLiteral("RSI Launcher/jov-cig-update-suppress.json"))));
    QCOMPARE(_server.request_count(QStringLiteral("/build.asar")), 1);
}

void TestWizardFlow::launcher_started_before_installation_page()
{
    // Not running while the build page lets the user go on, running when the installation
    // page checks on entry.
    InstallerWizard w;
    SeenBox seen;
    accept_modal_boxes(this, &seen);
    _running_from_check = 1 << 30; // decided below, once the build page has been passed
    QVERIFY(!prepare_wizard_start(w, {}));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.testAttribute(Qt::WA_DontShowOnScreen), 10000);
    w.next();
    auto* path_page = qobject_cast<PathPage*>(w.currentPage());
    child<QLineEdit>(path_page, "path_edit")->setText(_inst.root);
    QTRY_VERIFY_WITH_TIMEOUT(path_page->isComplete(), 5000);
    w.next();
    auto* build_page = qobject_cast<BuildSelectPage*>(w.currentPage());
    QTRY_VERIFY(select_build(build_page, BUILD_ID));
    // The build page checks once on Next; the installation page's check is the one after.
    _running_from_check = _process_checks + 1;
    w.next();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(seen.title, QStringLiteral("RSI Launcher is running"));
    QTRY_COMPARE(w.currentId(), BUILD_SELECT_PAGE_ID);
    QCOMPARE(_server.request_count(QStringLiteral("/build.asar")), 0);
    QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
    w.reject(); // Refresh on this page; close through the window instead
    w.close();
    QTRY_VERIFY(!w.isVisible());
}

QTEST_MAIN(TestWizardFlow)
#include "tst_wizard_flow.moc"

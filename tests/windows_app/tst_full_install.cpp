// The whole program on Windows (under Wine in CI): a launcher with a real version resource in
// Program Files, found through its uninstall key and Start menu shortcut, the demo catalogue
// on loopback, the process check against the really running launcher, an installation and
// the launcher's start from Finish. The real wizard on the windows platform plug-in; a
// screenshot of the screen at each page goes to <build>/full_install/screenshots.
#include "core/catalogue/compatibility.h"
#include "core/launcher/process_check.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/build_row_widget.h"
#include "gui/build_select_page.h"
#include "gui/finish_page.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "gui/startup.h"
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
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {
#ifdef Q_OS_WIN

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts a program of the build machine through Wine (it runs ELF programs given by their Z:
// path). Wine cannot wait for such a process: the caller waits for what it makes.
bool start_unix(const QString& program, const QStringList& args)
{
    QString line = QLatin1Char('"') + QStringLiteral("Z:") + QDir::toNativeSeparators(program)
        + QLatin1Char('"');
    for (const QString& arg : args)
        line += QStringLiteral(" \"") + arg + QLatin1Char('"');
    std::wstring command = line.toStdWString();
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(
            nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool set_string(HKEY key, const wchar_t* name, const QString& value)
{
    const std::wstring data = value.toStdWString();
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)))
        == ERROR_SUCCESS;
}

// The launcher process the test starts and ends.
class RunningLauncher {
public:
    bool start(const QString& exe, const QString& folder)
    {
        std::wstring line = (QLatin1Char('"') + exe + QStringLiteral("\" --stay")).toStdWString();
        const std::wstring app = exe.toStdWString();
        const std::wstring dir = folder.toStdWString();
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
            dir.c_str(), &startup, &_info);
    }
    void stop()
    {
        if (!_info.hProcess)
            return;
        TerminateProcess(_info.hProcess, 0);
        WaitForSingleObject(_info.hProcess, 10000);
        CloseHandle(_info.hProcess);
        CloseHandle(_info.hThread);
        _info = {};
    }
    ~RunningLauncher() { stop(); }

private:
    PROCESS_INFORMATION _info {};
};

QString row_left(QListWidget* list, const QString& build_id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() != build_id)
            continue;
        auto* row = qobject_cast<BuildRowWidget*>(list->itemWidget(list->item(i)));
        return row ? row->left_label()->text() : QString();
    }
    return {};
}

const QString LAUNCHER_ROOT
    = QStringLiteral("C:/Program Files/Roberts Space Industries/RSI Launcher");
const wchar_t* const UNINSTALL_KEY
    = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\JOV test RSI Launcher";
const QString BUILD_ID = QStringLiteral("jov-stable:2.3.1");

#endif
} // namespace

class TestFullInstall : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void full_install();

private:
    // A screenshot of the whole X screen, taken by the build machine's `import`.
    void screenshot(const QString& name);

    LoopbackServer _server;
    QString _work; // Windows form of <build>/full_install
    QString _work_unix;
    QString _catalogue;
    QString _exe;
    int _shots = 0;
};

void TestFullInstall::initTestCase()
{
#ifndef Q_OS_WIN
    QSKIP("drives the Windows build: a launcher with a Windows version resource, the registry "
          "and the shell-link writer");
#else
    QVERIFY2(QGuiApplication::platformName() == QStringLiteral("windows"),
        "run with QT_QPA_PLATFORM=windows on an X display (xvfb-run)");
    const QString binary = QDir::fromNativeSeparators(qEnvironmentVariable("JOV_TEST_BINARY_DIR"));
    const QString source = QDir::fromNativeSeparators(qEnvironmentVariable("JOV_TEST_SOURCE_DIR"));
    QVERIFY2(binary.startsWith(QStringLiteral("Z:/")), qPrintable(binary));
    _work = binary + QStringLiteral("/full_install");
    _work_unix = _work.mid(2);
    QVERIFY(QDir(_work).removeRecursively());
    QVERIFY(QDir().mkpath(_work + QStringLiteral("/screenshots")));

    // The demo catalogue, made by the demo's own script for this server's address.
    QVERIFY(_server.start());
    _catalogue = _work + QStringLiteral("/catalogue");
    const QString demo_launcher = _work + QStringLiteral("/demo_launcher");
    QVERIFY(start_unix(QStringLiteral("/usr/bin/python3"),
        { source.mid(2) + QStringLiteral("/tools/demo/make_demo.py"), QStringLiteral("--base"),
            _server.url(QString()).toString(), QStringLiteral("--catalogue"),
            _work_unix + QStringLiteral("/catalogue"), QStringLiteral("--launcher"),
            _work_unix + QStringLiteral("/demo_launcher") }));
    const QString original_asar = demo_launcher + QStringLiteral("/resources/app.asar");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(original_asar), 30000);
    QDirIterator it(_catalogue, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        _server.set_route(QLatin1Char('/') + QDir(_catalogue).relativeFilePath(file),
            Route::ok(Body::bytes(read_all(file))));
    }
    qputenv(
        "JOV_MANIFEST_URL", _server.url(QStringLiteral("/v2/content/manifest.json")).toEncoded());

    // The launcher in Program Files: our version-2.1.0 stand-in and the demo's archive.
    QDir(LAUNCHER_ROOT).removeRecursively();
    _exe = LAUNCHER_ROOT + QStringLiteral("/RSI Launcher.exe");
    QVERIFY(QDir().mkpath(LAUNCHER_ROOT + QStringLiteral("/resources")));
    QVERIFY(QFile::copy(
        QCoreApplication::applicationDirPath() + QStringLiteral("/versioned_rsi_launcher.exe"),
        _exe));
    QVERIFY(QFile::copy(original_asar, LAUNCHER_ROOT + QStringLiteral("/resources/app.asar")));

    // Its uninstall key through the registry API, as the launcher's setup writes it.
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, UNINSTALL_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                 nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const QString root_native = QDir::toNativeSeparators(LAUNCHER_ROOT);
    const bool written = set_string(key, L"DisplayName", QStringLiteral("RSI Launcher 2.1.0"))
        && set_string(key, L"Publisher", QStringLiteral("Roberts Space Industries"))
        && set_string(key, L"InstallLocation", root_native)
        && set_string(key, L"DisplayIcon", QDir::toNativeSeparators(_exe) + QStringLiteral(",0"));
    RegCloseKey(key);
    QVERIFY(written);

    // Its Start menu shortcut through the shell's own link writer.
    const QString programs = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"))
        + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Roberts Space Industries");
    QVERIFY(QDir().mkpath(programs));
    QCOMPARE(QProcess::execute(
                 QCoreApplication::applicationDirPath() + QStringLiteral("/make_shortcut.exe"),
                 { QDir::toNativeSeparators(programs + QStringLiteral("/RSI Launcher.lnk")),
                     QDir::toNativeSeparators(_exe) }),
        0);
#endif
}

void TestFullInstall::cleanupTestCase()
{
#ifdef Q_OS_WIN
    RegDeleteTreeW(HKEY_CURRENT_USER, UNINSTALL_KEY);
#endif
}

void TestFullInstall::screenshot(const QString& name)
{
#ifdef Q_OS_WIN
    // Wine hands a window's drawing to X a moment after Qt has painted it.
    QTest::qWait(300);
    const QString shot = QStringLiteral("%1/screenshots/%2_%3.png")
                             .arg(_work_unix)
                             .arg(++_shots, 2, 10, QLatin1Char('0'))
                             .arg(name);
    // Written under another name and renamed, so the wait below sees only a whole file.
    const QString partial = shot.chopped(4) + QStringLiteral(".part.png");
    QVERIFY(start_unix(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("/usr/bin/import -window root '%1' && /bin/mv '%1' '%2'")
                .arg(partial, shot) }));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("Z:") + shot), 20000);
#else
    Q_UNUSED(name);
#endif
}

void TestFullInstall::full_install()
{
#ifdef Q_OS_WIN
    const QString asar = LAUNCHER_ROOT + QStringLiteral("/resources/app.asar");
    const QByteArray original = read_all(asar);
    QVERIFY(!original.isEmpty());

    InstallerWizard w;
    QVERIFY(!prepare_wizard_start(w, {}));
    w.setFixedSize(800, 550);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.testAttribute(Qt::WA_DontShowOnScreen), 20000);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.currentId(), WELCOME_PAGE_ID);
    screenshot(QStringLiteral("welcome"));

    // Auto search: the uninstall key and the shortcut both lead to Program Files.
    w.next();
    QCOMPARE(w.currentId(), PATH_PAGE_ID);
    auto* path_page = qobject_cast<PathPage*>(w.currentPage());
    screenshot(QStringLiteral("path"));
    path_page->auto_search_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(path_page->isComplete(), 10000);
    QCOMPARE(path_page->path_edit->text(), QDir::toNativeSeparators(_exe));
    screenshot(QStringLiteral("path_found"));
    w.next();
    QCOMPARE(w.currentId(), BUILD_SELECT_PAGE_ID);
    QCOMPARE(QDir::fromNativeSeparators(w.state().asar_path()), asar);

    // The dots come from the version resource of our launcher (2.1.0).
    auto* build_page = qobject_cast<BuildSelectPage*>(w.currentPage());
    QTRY_VERIFY_WITH_TIMEOUT(select_build(build_page, BUILD_ID), 10000);
    QVERIFY(row_left(build_page->list, BUILD_ID).contains(compat_dot_html(Compatibility::ok)));
    QVERIFY(row_left(build_page->list, QStringLiteral("jov-stable:2.3.0"))
                .contains(compat_dot_html(Compatibility::maybe)));
    QVERIFY(row_left(build_page->list, QStringLiteral("jov-classic:1.8.2"))
                .contains(compat_dot_html(Compatibility::bad)));
    screenshot(QStringLiteral("builds"));

    // With the launcher running, the installation refuses and nothing is fetched.
    {
        RunningLauncher launcher;
        const QString report = LAUNCHER_ROOT + QStringLiteral("/launched.txt");
        QVERIFY(launcher.start(
            QDir::toNativeSeparators(_exe), QDir::toNativeSeparators(LAUNCHER_ROOT)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 10000);
        QVERIFY(QFile::remove(report));
        SeenBox seen;
        answer_modal_boxes(this, &seen, [this](QMessageBox* box) {
            QVERIFY(QTest::qWaitForWindowExposed(box));
            screenshot(QStringLiteral("launcher_running"));
            box->accept();
        });
        w.next();
        QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 10000);
        QCOMPARE(seen.title, QStringLiteral("RSI Launcher is running"));
        QVERIFY2(seen.text.contains(QStringLiteral("still running")), qPrintable(seen.text));
        QCOMPARE(w.currentId(), BUILD_SELECT_PAGE_ID);
        launcher.stop();
    }
    QCOMPARE(_server.request_count(QStringLiteral("/builds/jov-stable-2.3.1.asar")), 0);
    QCOMPARE(read_all(asar), original);
    QTRY_VERIFY_WITH_TIMEOUT(
        !is_process_running_windows(QStringLiteral("RSI Launcher.exe")), 10000);

    // Stopped: the installation goes through.
    w.next();
    QCOMPARE(w.currentId(), INSTALL_PAGE_ID);
    auto* install_page = qobject_cast<InstallPage*>(w.currentPage());
    QTRY_VERIFY_WITH_TIMEOUT(install_page->isComplete(), 60000);
    QCOMPARE(w.state().install_success(), true);
    screenshot(QStringLiteral("installed"));

    QCOMPARE(
        read_all(asar), read_all(_catalogue + QStringLiteral("/builds/jov-stable-2.3.1.asar")));
    const QString resources = LAUNCHER_ROOT + QStringLiteral("/resources");
    // One backup, the launcher's own archive kept as the original, and the record.
    const QString backups = resources + QStringLiteral("/jov_backups");
    const QStringList kept
        = QDir(backups).entryList({ QStringLiteral("rsi.launcher.backup.*") }, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(read_all(backups + QLatin1Char('/') + kept.first()), original);
    QCOMPARE(read_all(backups + QStringLiteral("/original.app.asar")), original);
    QVERIFY(QFileInfo::exists(backups + QStringLiteral("/jov-installed.json")));
    const QByteArray updater = read_all(_catalogue + QStringLiteral("/updater/jov-updater.exe"));
    QCOMPARE(read_all(resources + QStringLiteral("/jov-updater.exe")), updater);
    QCOMPARE(read_all(resources + QStringLiteral("/jov-updater.256")),
        QCryptographicHash::hash(updater, QCryptographicHash::Sha256).toHex());

    // Finish starts the launcher, from its own folder.
    w.next();
    auto* finish = qobject_cast<FinishPage*>(w.currentPage());
    QVERIFY(finish);
    QVERIFY(finish->start_checkbox->isChecked());
    screenshot(QStringLiteral("finish"));
    w.button(QWizard::FinishButton)->click();
    const QString report = LAUNCHER_ROOT + QStringLiteral("/launched.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 10000);
    const QStringList lines = QString::fromUtf8(read_all(report)).split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.at(0), QLatin1Char('"') + QDir::toNativeSeparators(_exe) + QLatin1Char('"'));
    QCOMPARE(lines.at(1), QDir::toNativeSeparators(LAUNCHER_ROOT));
#endif
}

// Started the way the program starts: system DPI awareness before the application exists (Wine
// refuses the per-monitor window set-up that Qt would otherwise ask for), then its look and icon.
int main(int argc, char* argv[])
{
    jov::enable_windows_system_dpi_awareness();
    QApplication app(argc, argv);
    jov::force_dark_mode(app);
#ifdef Q_OS_WIN
    jov::apply_windows_font(true);
#endif
    if (auto icon = jov::safe_load_icon(jov::ASSET_ICON_ICO))
        QApplication::setWindowIcon(*icon);
    TestFullInstall test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_full_install.moc"

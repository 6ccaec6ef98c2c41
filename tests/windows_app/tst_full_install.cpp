// The whole program on Windows (under Wine in CI), as a player runs it: the release's single
// file copied alone into an empty folder, started in its own process and driven through the
// keyboard; a launcher with a real version resource in Program Files, found through its
// uninstall key and Start menu shortcut, the demo catalogue on loopback, the process check
// against the really running launcher, an installation and the launcher's start from Finish.
// What the program did is read from its log, the launcher's folder and the catalogue server's
// requests; a screenshot of the screen at each page goes to <build>/full_install/screenshots.
#include "support/loopback_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#ifdef Q_OS_WIN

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

// A program the test starts in a folder of its own; it ends with the test at the latest.
class ChildProcess {
public:
    bool start(const QString& exe, const QString& folder, const QString& arguments = {})
    {
        QString command = QLatin1Char('"') + exe + QLatin1Char('"');
        if (!arguments.isEmpty())
            command += QLatin1Char(' ') + arguments;
        std::wstring line = command.toStdWString();
        const std::wstring app = exe.toStdWString();
        const std::wstring dir = folder.toStdWString();
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
            dir.c_str(), &startup, &_info);
    }
    bool running() const
    {
        return _info.hProcess && WaitForSingleObject(_info.hProcess, 0) == WAIT_TIMEOUT;
    }
    // The exit code once ended; STILL_ACTIVE while running.
    DWORD exit_code() const
    {
        DWORD code = STILL_ACTIVE;
        if (_info.hProcess)
            GetExitCodeProcess(_info.hProcess, &code);
        return code;
    }
    void stop()
    {
        if (!_info.hProcess)
            return;
        if (running()) {
            TerminateProcess(_info.hProcess, 0);
            WaitForSingleObject(_info.hProcess, 10000);
        }
        CloseHandle(_info.hProcess);
        CloseHandle(_info.hThread);
        _info = {};
    }
    ~ChildProcess() { stop(); }

protected:
    PROCESS_INFORMATION _info {};
};

// The installer as a player runs it: its own process, started in its own folder, driven
// through the keyboard the way a player without a mouse would.
class Player : public ChildProcess {
public:
    // A visible top-level window of the program with this title, or null.
    HWND window(const QString& title) const
    {
        struct Search {
            DWORD pid;
            std::wstring title;
            HWND found;
        } search { _info.dwProcessId, title.toStdWString(), nullptr };
        EnumWindows(
            [](HWND w, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                wchar_t text[256] = {};
                GetWindowTextW(w, text, 256);
                if (pid != s->pid || !IsWindowVisible(w) || s->title != text)
                    return TRUE;
                s->found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // Brings the window to the front and types the keys into it; false when it could not be
    // brought forward.
    static bool press(HWND w, std::initializer_list<WORD> keys)
    {
        // Just after a box closes, the front passes back to the wizard a moment later.
        if (!w
            || !QTest::qWaitFor(
                [w] { return SetForegroundWindow(w) && GetForegroundWindow() == w; }, 10000))
            return false;
        std::vector<INPUT> input;
        for (const WORD key : keys) {
            INPUT down {};
            down.type = INPUT_KEYBOARD;
            down.ki.wVk = key;
            INPUT up = down;
            up.ki.dwFlags = KEYEVENTF_KEYUP;
            input.push_back(down);
            input.push_back(up);
        }
        return SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT))
            == input.size();
    }
};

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
    // This run's log as the program has written it so far.
    QString log_text() const;

    LoopbackServer _server;
    QString _work; // Windows form of <build>/full_install
    QString _work_unix;
    QString _catalogue;
    QString _exe;
    QString _installer; // the single-file program, copied alone into the player's folder
    QString _player_folder;
    QString _log_folder;
    QStringList _planted;
    int _shots = 0;
};

void TestFullInstall::initTestCase()
{
#ifndef Q_OS_WIN
    QSKIP("drives the Windows build: a launcher with a Windows version resource, the registry "
          "and the shell-link writer");
#else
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

    // The release's single file, alone in an empty folder as a download would be, beside DLLs
    // planted under the names a program might look for in its own folder: each leaves a mark
    // when loaded.
    const QString release = binary + QStringLiteral("/../release/JOV Installer.exe");
    QVERIFY2(QFileInfo::exists(release),
        "build the release first (tools/windows_build.sh --release): the test runs its program");
    const QString planted = binary + QStringLiteral("/../windows/bin/planted.dll");
    QVERIFY2(QFileInfo::exists(planted), "build the Windows rig first (its planted.dll)");
    _player_folder = QStringLiteral("C:/jov-player");
    QVERIFY(QDir(_player_folder).removeRecursively());
    QVERIFY(QDir().mkpath(_player_folder));
    _installer = _player_folder + QStringLiteral("/JOV Installer.exe");
    QVERIFY(QFile::copy(release, _installer));
    _planted = { QStringLiteral("version.dll"), QStringLiteral("Qt6Core.dll"),
        QStringLiteral("Qt6Gui.dll"), QStringLiteral("Qt6Widgets.dll"),
        QStringLiteral("libstdc++-6.dll"), QStringLiteral("libwinpthread-1.dll") };
    for (const QString& dll : std::as_const(_planted))
        QVERIFY(QFile::copy(planted, _player_folder + QLatin1Char('/') + dll));

    // The program writes its log here; only this run's file is left in it.
    _log_folder = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"))
        + QStringLiteral("/JOV Installer/logs");
    QVERIFY(QDir(_log_folder).removeRecursively());
#endif
}

QString TestFullInstall::log_text() const
{
    const QStringList files
        = QDir(_log_folder).entryList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name);
    return files.isEmpty()
        ? QString()
        : QString::fromUtf8(read_all(_log_folder + QLatin1Char('/') + files.last()));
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
    // Wine hands a window's drawing to X a moment after Qt has painted it: the picture is taken
    // again until two in a row are the same, and that one is kept. PPM holds the pixels and
    // nothing else (no time stamps), so equal pictures are equal bytes.
    const QString base = QStringLiteral("%1/screenshots/%2_%3")
                             .arg(_work_unix)
                             .arg(++_shots, 2, 10, QLatin1Char('0'))
                             .arg(name);
    // A blinking text cursor may keep it from settling: then the last one is kept, as the
    // pictures are for people to look at and prove nothing by themselves.
    QByteArray previous;
    for (int take = 0; take < 10; ++take) {
        const QString shot = base + QStringLiteral(".%1.ppm").arg(take);
        // Written under another name and renamed, so the wait below sees only a whole file.
        QVERIFY(start_unix(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "/usr/bin/import -window root 'ppm:%1.part' && /bin/mv '%1.part' '%1'")
                    .arg(shot) }));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("Z:") + shot), 20000);
        QByteArray pixels = read_all(QStringLiteral("Z:") + shot);
        QFile::remove(QStringLiteral("Z:") + shot);
        const bool settled = !pixels.isEmpty() && pixels == previous;
        previous = std::move(pixels);
        if (settled)
            break;
        if (take == 9)
            qWarning(
                "the screen did not settle for %s: the last picture is kept", qPrintable(name));
    }
    QVERIFY(QImage::fromData(previous, "PPM")
                .save(QStringLiteral("Z:") + base + QStringLiteral(".png")));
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

    // As a player starts it: none of this test's Qt settings reach it.
    qunsetenv("QT_QPA_PLATFORM");
    Player player;
    QVERIFY(player.start(
        QDir::toNativeSeparators(_installer), QDir::toNativeSeparators(_player_folder)));
    const QString title = QStringLiteral("JOV Installer");
    HWND wizard = nullptr;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (wizard = player.window(title)) && log_text().contains(QStringLiteral("Page: Welcome")),
        "no wizard: the program needs an X display under Wine (xvfb-run)", 60000);
    QTRY_VERIFY_WITH_TIMEOUT(
        _server.request_count(QStringLiteral("/v2/content/manifest.json")) > 0, 30000);
    screenshot(QStringLiteral("welcome"));
    // The version is current: Return means Next.
    QVERIFY(Player::press(wizard, { VK_RETURN }));
    QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Page: RSI Launcher Path")), 30000);
    screenshot(QStringLiteral("path"));

    // Auto search, the stop after the path field: the uninstall key and the shortcut both lead
    // to Program Files. Found, Return goes on.
    QVERIFY(Player::press(wizard, { VK_TAB, VK_SPACE }));
    const QString found = QStringLiteral("Auto search found ") + QDir::toNativeSeparators(_exe);
    QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(found), 60000);
    screenshot(QStringLiteral("path_found"));
    QVERIFY(Player::press(wizard, { VK_RETURN }));
    QTRY_VERIFY_WITH_TIMEOUT(
        log_text().contains(QStringLiteral("Page: Select Mod Version")), 30000);

    // The dots come from the version resource of our launcher (2.1.0).
    const QString launcher_fact = QStringLiteral("RSI Launcher folder: %1, version 2.1.0")
                                      .arg(QDir::toNativeSeparators(LAUNCHER_ROOT));
    QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(launcher_fact), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Builds offered: ")), 30000);
    const QString offer = log_text()
                              .section(QStringLiteral("Builds offered: "), -1)
                              .section(QLatin1Char('\n'), 0, 0)
                              .trimmed();
    const QStringList offered = offer.split(QStringLiteral("; "));
    const QString wanted = BUILD_ID + QStringLiteral(" (compatible)");
    QVERIFY2(offered.contains(wanted), qPrintable(offer));
    QVERIFY2(
        offered.contains(QStringLiteral("jov-stable:2.3.0 (maybe compatible)")), qPrintable(offer));
    QVERIFY2(
        offered.contains(QStringLiteral("jov-classic:1.8.2 (incompatible!)")), qPrintable(offer));
    screenshot(QStringLiteral("builds"));
    // The list is the page's third stop, after the token field and its button: Home takes its
    // first build, each Down the next one.
    QVERIFY(Player::press(wizard, { VK_TAB, VK_TAB, VK_HOME }));
    for (qsizetype i = 0; i < offered.indexOf(wanted); ++i)
        QVERIFY(Player::press(wizard, { VK_DOWN }));
    screenshot(QStringLiteral("build_chosen"));

    // With the launcher running, the installation refuses and nothing is fetched.
    const QString running_title = QStringLiteral("RSI Launcher is running");
    {
        ChildProcess launcher;
        const QString report = LAUNCHER_ROOT + QStringLiteral("/launched.txt");
        QVERIFY(launcher.start(QDir::toNativeSeparators(_exe),
            QDir::toNativeSeparators(LAUNCHER_ROOT), QStringLiteral("--stay")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 10000);
        QVERIFY(QFile::remove(report));
        QVERIFY(Player::press(wizard, { VK_RETURN }));
        HWND box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = player.window(running_title)), 30000);
        QVERIFY(log_text().contains(running_title + QStringLiteral(": ")));
        screenshot(QStringLiteral("launcher_running"));
        QVERIFY(Player::press(box, { VK_RETURN }));
        QTRY_VERIFY_WITH_TIMEOUT(!player.window(running_title), 30000);
        launcher.stop();
    }
    QCOMPARE(_server.request_count(QStringLiteral("/builds/jov-stable-2.3.1.asar")), 0);
    QCOMPARE(read_all(asar), original);
    QVERIFY(!log_text().contains(QStringLiteral("Page: Installation")));

    // Stopped: the installation goes through.
    QVERIFY(Player::press(wizard, { VK_RETURN }));
    QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Page: Installation")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        log_text().contains(QStringLiteral("Installation complete: ")), 120000);
    QVERIFY(log_text().contains(QStringLiteral("Build: ") + BUILD_ID + QLatin1Char(' ')));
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

    // Finish, with the launcher's start ticked as it comes, starts the launcher from its own
    // folder, and the program ends well.
    QVERIFY(Player::press(wizard, { VK_RETURN }));
    QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Result: ")), 30000);
    screenshot(QStringLiteral("finish"));
    QVERIFY(Player::press(wizard, { VK_RETURN }));
    const QString report = LAUNCHER_ROOT + QStringLiteral("/launched.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 30000);
    const QStringList lines = QString::fromUtf8(read_all(report)).split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.at(0), QLatin1Char('"') + QDir::toNativeSeparators(_exe) + QLatin1Char('"'));
    QCOMPARE(lines.at(1), QDir::toNativeSeparators(LAUNCHER_ROOT));
    QTRY_VERIFY_WITH_TIMEOUT(!player.running(), 30000);
    QCOMPARE(player.exit_code(), DWORD(0));

    // None of the DLLs beside it was loaded.
    for (const QString& dll : std::as_const(_planted)) {
        const QString mark = _player_folder + QLatin1Char('/') + dll + QStringLiteral(".loaded");
        QVERIFY2(!QFileInfo::exists(mark), qPrintable(dll));
    }
#endif
}

QTEST_GUILESS_MAIN(TestFullInstall)
#include "tst_full_install.moc"

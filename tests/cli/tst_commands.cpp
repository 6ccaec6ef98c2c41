// jov-cli run as a process against the loopback catalogue and fake launcher folders: every
// command, wrong usage, the version gate, a running launcher, Ctrl+C during a download.
//
// The row with a running launcher runs this same program again in driver mode: the command
// line's own entry with the process check's seam answering "running", since nothing on this
// system can make the real check say so.
#include "cli/commands.h"
#include "core/install/launcher_folder.h"
#include "core/install/run_lock.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"

#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace jov;
using namespace jov::test;

namespace {

// A bound on a run that ends by itself; a passing run waits no longer. Under Wine on a loaded
// machine, one start of the program with the automatic search (processes, registry, shortcuts)
// has taken over 30 s, so the bound there is wider; a hang still fails and shows its output.
#ifdef Q_OS_WIN
constexpr int RUN_TIMEOUT_MS = 120000;
#else
// The same bound serves for starting the program, for the waits on its output and for its end, so
// a row with several waits may take longer in all than this one value.
constexpr int RUN_TIMEOUT_MS = 30000;
#endif
// The presence of the variable is what main() tests, not its value. The rows set it in the child's
// environment, so the parent test process is not affected by it.
const QByteArray DRIVER_ENV = QByteArrayLiteral("JOV_CLI_TEST_DRIVER_RUNNING");
// Runs jov-cli with a process list that cannot be read.
const QByteArray UNKNOWN_DRIVER_ENV = QByteArrayLiteral("JOV_CLI_TEST_DRIVER_RUN_STATE_UNKNOWN");

// The builds differ in their bytes, so comparing app.asar with one of them after a run tells which
// build was installed, not merely that something was.
const QByteArray ALPHA_NEW = asar_of("alpha 2.0 build\n");
const QByteArray ALPHA_OLD = asar_of("alpha 1.0 build\n");
const QByteArray GAMMA = asar_of("gamma hidden build\n");
const QByteArray DELTA = asar_of("delta build with updater\n");
// No route serves these bytes. They reach the program as a file on disk, and the manifest carries
// their SHA-256 and size, which is what a file given with --from-file is checked against.
const QByteArray EPSILON = asar_of("epsilon build, installed from a file\n");

// How a row runs and what it checks besides exit code and output.
enum class Mode {
    // Input is written and standard input closed at once, then the program is left to end by
    // itself.
    plain,
    // Starts this test program instead of jov-cli, with DRIVER_ENV set; main() then turns the
    // process check's answer into yes before it runs the command line.
    running_launcher,
    run_state_unknown,
    // Sends SIGINT once the server holds the body back and the program has announced the download,
    // so the signal lands in the middle of a transfer.
    interrupt,
    // Leaves standard input open, since a closed one would answer the question with end of file
    // before the signal is sent.
    interrupt_at_question,
    // Runs like plain, but standard output is also parsed as one JSON document and compared field
    // by field.
    json,
    // The test process itself takes the run lock before the program starts and keeps it until the
    // row ends.
    locked
};

// Built at the top of the build folder; this program sits in its tests/ folder.
QString jov_cli_path()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("jov-cli.exe");
#else
    const QString name = QStringLiteral("jov-cli");
#endif
    // The Windows build puts every program beside the tests; the others, one folder up.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    // The folder is decided by what exists, so the same code serves both layouts. When the program
    // is in neither place, the path returned below leads nowhere and the row fails at starting the
    // process.
    if (QFileInfo::exists(beside))
        return beside;
    // JOV_TEST_BINARY_DIR names the folder to look in when it is set; otherwise the parent of this
    // program's folder is used.
    const QString dir = qEnvironmentVariable(
        "JOV_TEST_BINARY_DIR", QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    return QDir(dir).absoluteFilePath(name);
}

// A program's output as text; Windows ends its lines with CR LF, as a console program there
// does in text mode.
QString text_of(const QByteArray& output)
{
    // Expected texts are written with plain line feeds, among them some that span several lines,
    // so the CR LF pairs must go before any search.
    return QString::fromUtf8(output).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A file that cannot be opened reads as empty, so a missing app.asar shows up as a mismatch with
// the expected bytes rather than as a separate error.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder's entries but the run lock's file, which stays on purpose.
QStringList sorted_entries(const QString& folder)
{
    // Hidden entries are asked for too, so that a leftover whose name begins with a dot would
    // still be noticed. Subfolders are listed by name, but their content is not looked into.
    QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeAll(QStringLiteral("jov-installer.lock"));
    // The lists are compared element by element, so both sides need one fixed order.
    names.sort();
    return names;
}

} // namespace

// QtTest keeps the cells of a data table as meta types, so addColumn<Mode>() and QFETCH need this
// declaration. It stands outside the unnamed namespace because the macro specializes a Qt template
// at global scope.
Q_DECLARE_METATYPE(Mode)

class TestCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init() before and cleanup() after each data row, not just once per function, so
    // a row that replaces app.asar cannot influence the next one.
    void init();
    void cleanup();
    void commands_data();
    void commands();
    void restore_data();
    void restore();
    void status_restore_repair_after_a_launcher_update();
    void run_log_data();
    void run_log();
    void status_all();

private:
    // The manifest contains addresses of this server, so it must be running before _manifest() is
    // called and must outlive the program a row starts.
    std::unique_ptr<LoopbackServer> _server;
    std::unique_ptr<FakeLauncherDir> _dir;
    // Stands in for the user's profile: the started program gets it as APPDATA and HOME, so
    // whatever it stores there goes away with the row.
    std::unique_ptr<QTemporaryDir> _appdata;
    std::unique_ptr<QTemporaryDir> _files; // builds downloaded "by other means"
    // Holds the paths of the launcher made inside _dir. They lead to real files only while _dir
    // lives, so they are stale between cleanup() and the next init().
    FakeInstall _install;
    QByteArray _manifest(const QString& versions_json) const;
};

// Builds the catalogue text. The argument is itself JSON, an array of accepted installer versions
// such as ["2.0.7"]; text that does not parse throws. Beta stands before the pinned alpha, and
// alpha's 1.0 before its 2.0, so rows that expect alpha and 2.0 first prove that the program sorts
// and does not just follow the document.
QByteArray TestCommands::_manifest(const QString& installer_versions) const
{
    // Turns a route's path into a full address on the running server, as std::string because the
    // JSON library takes that.
    auto url = [this](const char* path) {
        return _server->url(QLatin1String(path)).toString().toStdString();
    };
    // In this notation a list made up of pairs that start with a string becomes an object, and any
    // other list an array. A "versions" array with a single build therefore needs its extra pair
    // of braces; without it the build's fields would become the value itself.
    nlohmann::json doc = {
        { "installer_version", nlohmann::json::parse(installer_versions.toStdString()) },
        { "other_version_message",
            "This installer is too old.<br><br>Get the new one from "
            "<a href=\"https://example.com/jov\">the download page</a>." },
        { "updater", { { "url", url("/updater.exe") } } },
        { "projects",
            {
                { { "id", "beta" }, { "name", "Beta Mod" }, { "project_active", true },
                    { "versions",
                        { { { "active", true }, { "mod_version", "0.5" },
                            { "compatible_rsi_versions", { "2.1.0" } },
                            { "download_url", url("/stall.asar") } } } } },
                { { "id", "alpha" }, { "name", "Alpha Mod" }, { "pinned", true },
                    { "project_active", true },
                    { "versions",
                        { { { "active", true }, { "mod_version", "1.0" },
                              { "compatible_rsi_versions", { "2.0.0" } },
                              { "release_date", "2026-01-01" },
                              { "download_url", url("/alpha-1.0.asar") } },
                            { { "active", true }, { "mod_version", "2.0" },
                                { "compatible_rsi_versions", { "2.1.0" } },
                                { "release_date", "2026-06-01" },
                                { "download_url", url("/alpha-2.0.asar") } } } } },
                { { "id", "gamma" }, { "name", "Gamma Hidden" }, { "experimental", true },
                    { "project_active", true },
                    { "versions",
                        { { { "active", true }, { "mod_version", "3.0" },
                            { "compatible_rsi_versions", { "2.1.0" } },
                            { "download_url", url("/gamma.asar") } } } } },
                // Its address answers 404: the build comes from a file or not at all.
                { { "id", "epsilon" }, { "name", "Epsilon Mod" }, { "project_active", true },
                    { "versions",
                        { { { "active", true }, { "mod_version", "5.0" },
                            { "compatible_rsi_versions", { "2.1.0" } },
                            { "sha256",
                                QCryptographicHash::hash(EPSILON, QCryptographicHash::Sha256)
                                    .toHex()
                                    .toStdString() },
                            { "size", EPSILON.size() },
                            { "download_url", url("/epsilon.asar") } } } } },
                { { "id", "delta" }, { "name", "Delta Mod" }, { "project_active", true },
                    { "versions",
                        { { { "active", true }, { "mod_version", "4.0" },
                            { "install_updater", true }, { "compatible_rsi_versions", { "2.1.0" } },
                            { "download_url", url("/delta.asar") } } } } },
            } },
    };
    // The text is compact, without blanks after colons or commas. The repair test replaces quoted
    // values in it and relies on the quotes being directly around them.
    return QByteArray::fromStdString(doc.dump());
}

// Order matters here: the server starts first because the manifests contain its addresses, and the
// launcher folder exists before any row asks for its paths.
void TestCommands::init()
{
    _server = std::make_unique<LoopbackServer>();
    QVERIFY(_server->start());
    _dir = std::make_unique<FakeLauncherDir>();
    QVERIFY(_dir->isValid());
    _install = _dir->install(QStringLiteral("RSI Launcher"));
    // The checks from here on compare the content of this archive, so a fixture that was not
    // created has to stop the row now.
    QVERIFY(!_install.asar.isEmpty());
    _appdata = std::make_unique<QTemporaryDir>();
    QVERIFY(_appdata->isValid());
    _files = std::make_unique<QTemporaryDir>();
    QVERIFY(_files->isValid());
    // The wrong file has the same length as the right one and differs in a single byte, so its
    // size gives nothing away and the checksum has to refuse it. The copy separates itself on the
    // write, so EPSILON keeps its bytes.
    QByteArray wrong = EPSILON;
    wrong[0] = 'E';
    for (const auto& [name, bytes] :
        { std::pair { "right.asar", EPSILON }, { "wrong.asar", wrong } }) {
        QFile f(_files->filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }

    // 2.0.7 is the version the program reports for itself, so this manifest passes the version
    // gate.
    _server->set_route(
        QStringLiteral("/m.json"), Route::ok(_manifest(QStringLiteral("[\"2.0.7\"]"))));
    // The list holds 0.0.1 and nothing else, so the gate turns the program away before it gets to
    // the projects.
    _server->set_route(
        QStringLiteral("/old.json"), Route::ok(_manifest(QStringLiteral("[\"0.0.1\"]"))));
    // The same catalogue with a checksum for alpha 2.0 that is not a SHA-256.
    nlohmann::json bad_digest = nlohmann::json::parse(_manifest(QStringLiteral("[\"2.0.7\"]")));
    // The loop goes by reference, so the parsed document itself is changed. Index 1 is alpha 2.0
    // because the manifest lists 1.0 first. The digits are the right ones, but the prefix
    // "sha256:" makes the text 7 + 64 = 71 characters long instead of 64 hexadecimal digits.
    for (auto& project : bad_digest["projects"]) {
        if (project["id"] == "alpha")
            project["versions"][1]["sha256"] = "sha256:"
                + QCryptographicHash::hash(ALPHA_NEW, QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString();
    }
    // Serves the altered copy under its own path, so the rows that use /m.json still see alpha 2.0
    // as an installable build without a checksum.
    _server->set_route(QStringLiteral("/bad-digest.json"),
        Route::ok(Body::bytes(QByteArray::fromStdString(bad_digest.dump()))));
    _server->set_route(QStringLiteral("/alpha-1.0.asar"), Route::ok(Body::bytes(ALPHA_OLD)));
    _server->set_route(QStringLiteral("/alpha-2.0.asar"), Route::ok(Body::bytes(ALPHA_NEW)));
    _server->set_route(QStringLiteral("/gamma.asar"), Route::ok(Body::bytes(GAMMA)));
    _server->set_route(QStringLiteral("/delta.asar"), Route::ok(Body::bytes(DELTA)));
    // The updater is made unavailable on purpose. Delta asks for it, so installing delta without
    // --no-updater reaches the code that deals with a missing updater, while the build itself
    // downloads normally.
    _server->set_route(QStringLiteral("/updater.exe"), Route::status_only(404));
    // A big body that holds after its first piece until the test lets it go.
    Route stall = Route::ok(archive_body(64 * 1048576));
    // 65536 bytes of 64 MiB are sent before the pause, so the download has visibly begun but
    // cannot finish before the signal arrives.
    stall.pause_at = 65536;
    _server->set_route(QStringLiteral("/stall.asar"), stall);
}

void TestCommands::cleanup()
{
    // A body may still be held back when a row ends early, so it is let go before the server is
    // destroyed. The check covers a fixture that was not completely built.
    if (_server)
        _server->release();
    _server.reset();
    _dir.reset();
    _appdata.reset();
    _files.reset();
}

void TestCommands::commands_data()
{
    // Each row below fills the cells in the order of these columns and with exactly these types;
    // QtTest stops on a mismatch when the table is built, not when the compiler sees it. The
    // placeholders are filled in by commands(), because the folders differ from row to row.
    QTest::addColumn<QStringList>("args"); // "{root}" is the fake launcher's folder
    QTest::addColumn<QString>("manifest"); // route of the manifest
    QTest::addColumn<QByteArray>("input"); // standard input, closed after it
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("exit_code");
    // An empty list checks nothing about that stream. To pin down silence a row would need a check
    // of its own.
    QTest::addColumn<QStringList>("out"); // in standard output, in this order
    QTest::addColumn<QStringList>("err"); // in standard error, in this order
    QTest::addColumn<QByteArray>("asar"); // app.asar afterwards

    const QString m = QStringLiteral("/m.json");
    // Rows that must leave the launcher alone name the fixture's own archive here, so even a
    // refused command is checked for not having touched it.
    const QByteArray orig = FAKE_ASAR_CONTENT;
    const QByteArray none;
    // The texts are decoded as UTF-8 because some contain characters outside ASCII, such as the
    // ellipsis in "Starting download…".
    auto L = [](std::initializer_list<const char*> items) {
        QStringList l;
        for (const char* i : items)
            l << QString::fromUtf8(i);
        return l;
    };
    const QStringList usage_hint = L({ "Try 'jov-cli --help'." });

    // Asking for help succeeds with 0 and prints to standard output, whereas the usage errors
    // below give 2 and print to standard error. The exit codes are compared with their
    // explanations because scripts rely on those numbers.
    QTest::newRow("help") << L({ "--help" }) << m << none << Mode::plain << 0
                          << L({ "jov-cli status [--path DIR | --all] [--json] [--log FILE]",
                                 "jov-cli list [--path DIR] [--token T] [--json] [--log FILE]",
                                 "jov-cli install PROJECT[@VERSION] [--path DIR] [--token T] "
                                 "[--no-updater] [--yes]",
                                 "jov-cli restore [--path DIR] [--yes] [--log FILE]",
                                 "jov-cli repair [--path DIR]", "--log FILE", "Exit codes:",
                                 "0  installed", "1  failed", "2  wrong usage", "3  canceled",
                                 "4  RSI Launcher is running", "5  administrator rights",
                                 "6  stopped during the updater", "7  repair" })
                          << QStringList() << orig;
    QTest::newRow("no command") << QStringList() << m << none << Mode::plain << 2 << QStringList()
                                << L({ "no command given", "Try 'jov-cli --help'." }) << orig;
    QTest::newRow("unknown command")
        << L({ "frobnicate" }) << m << none << Mode::plain << 2 << QStringList()
        << L({ "unknown command 'frobnicate'" }) + usage_hint << orig;
    // Options belong to a command: --token is valid for list and install, yet status refuses it
    // rather than ignoring it.
    QTest::newRow("option of another command")
        << L({ "status", "--token", "GAMMA" }) << m << none << Mode::plain << 2 << QStringList()
        << L({ "unknown option '--token' for 'status'" }) << orig;
    QTest::newRow("option without value")
        << L({ "status", "--path" }) << m << none << Mode::plain << 2 << QStringList()
        << L({ "option '--path' needs a value" }) << orig;
    // --yes must not be taken for the missing project, so the argument count looks at words that
    // are not options.
    QTest::newRow("install without project")
        << L({ "install", "--yes" }) << m << none << Mode::plain << 2 << QStringList()
        << L({ "'install' needs a PROJECT[@VERSION]" }) << orig;
    QTest::newRow("install two projects")
        << L({ "install", "alpha", "beta" }) << m << none << Mode::plain << 2 << QStringList()
        << L({ "takes one PROJECT[@VERSION]" }) << orig;

    // The fake launcher has no version resource, so its version is reported as unknown and the
    // command still succeeds.
    QTest::newRow("status") << L({ "status", "--path", "{root}" }) << m << none << Mode::plain << 0
                            << L({ "RSI Launcher: {root}", "Found by:     matched RSI Launcher",
                                   "Archive:      {asar}", "Version:      unknown",
                                   "Running:      no" })
                            << QStringList() << orig;
    // A running launcher is something status reports, not a reason to fail: the exit code stays 0,
    // while install gives 4 in the same situation.
    QTest::newRow("status, launcher running")
        << L({ "status", "--path", "{root}" }) << m << none << Mode::running_launcher << 0
        << L({ "RSI Launcher: {root}", "Running:      yes" }) << QStringList() << orig;
    // commands() creates notes.txt when it sees that name among the arguments, so the path exists
    // and the refusal is about its being a file, not about its absence.
    QTest::newRow("status, a file beside the launcher")
        << L({ "status", "--path", "{root}/notes.txt" }) << m << none << Mode::plain << 1
        << QStringList() << L({ "is a file, not the RSI Launcher" }) << orig;
    // "{empty}" is an existing folder without a launcher in it, which is a failure (1) and not
    // wrong usage (2).
    QTest::newRow("status, no launcher there")
        << L({ "status", "--path", "{empty}" }) << m << none << Mode::plain << 1 << QStringList()
        << L({ "No RSI Launcher installation found at" }) << orig;

    // A checksum that is not one: marked in the list, refused by install, nothing changed.
    QTest::newRow("list, a malformed checksum")
        << L({ "list" }) << QStringLiteral("/bad-digest.json") << none << Mode::plain << 0
        << L({ "Alpha Mod (alpha)", "2.0",
               "Not installable: The catalogue's checksum for this "
               "build is not a SHA-256 (64 hexadecimal digits)",
               "1.0" })
        << QStringList() << orig;
    // --yes does not override the refusal, and the row stops before any download, although
    // /alpha-2.0.asar would answer with good bytes.
    QTest::newRow("install, a malformed checksum")
        << L({ "install", "alpha@2.0", "--path", "{root}", "--yes" })
        << QStringLiteral("/bad-digest.json") << none << Mode::plain << 1 << QStringList()
        << L({ "Alpha Mod 2.0 cannot be installed: The catalogue's checksum for this build is "
               "not a SHA-256" })
        << orig;
    // The order is the point: alpha comes first because it is pinned, and its 2.0 comes before
    // 1.0, both against the order of the manifest.
    QTest::newRow("list") << L({ "list" }) << m << none << Mode::plain << 0
                          << L({ "Alpha Mod (alpha)", "2.0", "1.0", "Beta Mod (beta)", "0.5",
                                 "Delta Mod (delta)", "4.0" })
                          << QStringList() << orig;
    // The token is in capitals here and in small letters in the install row below; both must
    // unlock gamma. What the JSON contains is checked in the Mode::json part of commands().
    QTest::newRow("list --json") << L({ "list", "--json", "--token", "GAMMA", "--path", "{root}" })
                                 << m << none << Mode::json << 0 << QStringList() << QStringList()
                                 << orig;
    QTest::newRow("list, no launcher there")
        << L({ "list", "--path", "{empty}" }) << m << none << Mode::plain << 1 << QStringList()
        << L({ "No RSI Launcher installation found at" }) << orig;
    // The manifest's message is HTML and has to arrive as plain text: the two <br> become an empty
    // line, and the link becomes its text followed by its address in parentheses. The closing
    // sentence is added by the program.
    QTest::newRow("list, gate refuses")
        << L({ "list" }) << QStringLiteral("/old.json") << none << Mode::plain << 1 << QStringList()
        << L({ "This installer is too old.\n\nGet the new one from the download page "
               "(https://example.com/jov).\n\nThe installer will now exit." })
        << orig;
    // No route exists for this path, so the server answers with an error. A manifest that cannot
    // be had counts as a failed version gate, and the cause follows the general message.
    QTest::newRow("list, no manifest")
        << L({ "list" }) << QStringLiteral("/missing.json") << none << Mode::plain << 1
        << QStringList()
        << L({ "Could not verify installer version (manifest unavailable).", "HTTP error" })
        << orig;

    // Without @VERSION the newest build is taken: the row expects 2.0 although 1.0 stands first in
    // the manifest.
    QTest::newRow("install newest")
        << L({ "install", "alpha", "--path", "{root}", "--yes" }) << m << none << Mode::plain << 0
        << L({ "Project: Alpha Mod", "Version: 2.0", "Starting download…",
               "Installation completed." })
        << QStringList() << ALPHA_NEW;
    QTest::newRow("install by name and version")
        << L({ "install", "alpha mod@1.0", "--path", "{root}", "--yes" }) << m << none
        << Mode::plain << 0 << L({ "Version: 1.0", "Installation completed." }) << QStringList()
        << ALPHA_OLD;
    QTest::newRow("install, answered yes")
        << L({ "install", "alpha", "--path", "{root}" }) << m << QByteArray("y\n") << Mode::plain
        << 0 << L({ "Replace app.asar of this RSI Launcher? [y/N]", "Installation completed." })
        << QStringList() << ALPHA_NEW;
    // Declining is not a failure: it has its own exit code, 3, so a script can tell it from an
    // installation that went wrong (1).
    QTest::newRow("install, answered no")
        << L({ "install", "alpha", "--path", "{root}" }) << m << QByteArray("n\n") << Mode::plain
        << 3 << L({ "[y/N]" }) << L({ "Canceled: nothing was changed." }) << orig;
    // Standard input is closed without a single byte. End of file counts as no, so a run without a
    // terminal does not replace anything unless --yes is given.
    QTest::newRow("install, no answer")
        << L({ "install", "alpha", "--path", "{root}" }) << m << QByteArray() << Mode::plain << 3
        << QStringList() << L({ "Canceled: nothing was changed." }) << orig;
    QTest::newRow("install unknown project")
        << L({ "install", "nosuch", "--path", "{root}", "--yes" }) << m << none << Mode::plain << 1
        << QStringList() << L({ "Unknown project 'nosuch'." }) << orig;
    // A hidden project gets the same message as one that does not exist, so the answer does not
    // reveal that a token would unlock something.
    QTest::newRow("install hidden project without token")
        << L({ "install", "gamma", "--path", "{root}", "--yes" }) << m << none << Mode::plain << 1
        << QStringList() << L({ "Unknown project 'gamma'." }) << orig;
    QTest::newRow("install hidden project with token")
        << L({ "install", "gamma", "--token", "gamma", "--path", "{root}", "--yes" }) << m << none
        << Mode::plain << 0 << L({ "Installation completed." }) << QStringList() << GAMMA;
    QTest::newRow("install unknown version")
        << L({ "install", "alpha@9.9", "--path", "{root}", "--yes" }) << m << none << Mode::plain
        << 1 << QStringList() << L({ "Alpha Mod has no version 9.9." }) << orig;
    QTest::newRow("install, gate refuses")
        << L({ "install", "alpha", "--path", "{root}", "--yes" }) << QStringLiteral("/old.json")
        << none << Mode::plain << 1 << QStringList() << L({ "This installer is too old." }) << orig;
    // --yes answers questions, but it does not get past a launcher known to be running.
    QTest::newRow("install, launcher running")
        << L({ "install", "alpha", "--path", "{root}", "--yes" }) << m << none
        << Mode::running_launcher << 4 << QStringList()
        << L({ "RSI Launcher is running.", "Please close RSI Launcher completely.",
               "Installation can only start once 'RSI Launcher.exe' is no longer running." })
        << orig;
    // Whether it runs cannot be told: asked as the wizard asks; --yes has nobody to ask.
    QTest::newRow("install, run state unknown, --yes")
        << L({ "install", "alpha", "--path", "{root}", "--yes" }) << m << none
        << Mode::run_state_unknown << 8 << QStringList()
        << L({ "JOV Installer cannot tell whether RSI Launcher is running.",
               "run the same command without --yes" })
        << orig;
    // The question about the launcher comes before the one about replacing the archive, so a
    // single "n" ends the run at the first.
    QTest::newRow("install, run state unknown, not closed")
        << L({ "install", "alpha", "--path", "{root}" }) << m << QByteArray("n\n")
        << Mode::run_state_unknown << 3 << L({ "Is RSI Launcher closed? [y/N]" })
        << L({ "Canceled: nothing was changed." }) << orig;
    // Two answers are needed, the first that the launcher is closed and the second that its
    // archive may be replaced. The expected texts fix that order.
    QTest::newRow("install, run state unknown, closed")
        << L({ "install", "alpha", "--path", "{root}" }) << m << QByteArray("y\ny\n")
        << Mode::run_state_unknown << 0
        << L({ "Is RSI Launcher closed? [y/N]", "Replace app.asar of this RSI Launcher?",
               "Installation completed." })
        << QStringList() << ALPHA_NEW;
    // The lock is held by the test process, so this shows that it works between processes and that
    // the second run gives up rather than waiting.
    QTest::newRow("install, another run holds the launcher")
        << L({ "install", "alpha", "--path", "{root}", "--yes" }) << m << none << Mode::locked << 1
        << QStringList() << L({ "Another JOV Installer is already installing" }) << orig;
    // With --yes a missing updater does not undo the installation. The exit code is 0, but the
    // closing line says that the updater is absent.
    QTest::newRow("install, updater missing, go on")
        << L({ "install", "delta", "--path", "{root}", "--yes" }) << m << none << Mode::plain << 0
        << L({ "Install updater: yes", "Installation completed, but the updater" })
        << L({ "Could not download the updater (jov-updater.exe)." }) << DELTA;
    // The first answer allows the replacement and the second refuses to go on without the updater.
    // By then the build is already in place, so the original has to be put back, and the run
    // counts as failed (1), not as canceled (3).
    QTest::newRow("install, updater missing, put back")
        << L({ "install", "delta", "--path", "{root}" }) << m << QByteArray("y\nn\n") << Mode::plain
        << 1 << L({ "Continue without the updater?" })
        << L({ "Could not download the updater (jov-updater.exe).",
               "the original app.asar was restored." })
        << orig;
    // The build is in place and nobody is there to choose: it stays, and the exit code says
    // the updater is missing.
    QTest::newRow("install, updater missing, nobody to answer")
        << L({ "install", "delta", "--path", "{root}" }) << m << QByteArray("y\n") << Mode::plain
        << 6 << L({ "Continue without the updater?", "Installation completed, but the updater" })
        << L({ "Could not download the updater (jov-updater.exe)." }) << DELTA;
    // The updater is not asked for at all, so its 404 plays no part and the plain closing line
    // appears, unlike in the row with the missing updater.
    QTest::newRow("install --no-updater")
        << L({ "install", "delta", "--no-updater", "--path", "{root}", "--yes" }) << m << none
        << Mode::plain << 0 << L({ "Install updater: no", "Installation completed." })
        << QStringList() << DELTA;
    const QString damaged = QStringLiteral(
        "The downloaded build is damaged (its checksum does not match). Nothing was changed.");
    // The manifest gives epsilon an address that has no route. The message must begin with the
    // cause and what to do about it, ahead of any technical detail.
    QTest::newRow("install, build missing: the cause first")
        << L({ "install", "epsilon", "--path", "{root}", "--yes" }) << m << none << Mode::plain << 1
        << L({ "Starting download…" })
        << L({ "Installation failed. The build is no longer at its address (the download "
               "server answered with HTTP status 404 (Not Found)); refresh the list of builds, "
               "the catalogue may name a new one." })
        << orig;
    // The same project fails from its address in the row above, so success here shows that the
    // bytes came from the file.
    QTest::newRow("install --from-file, the right file")
        << L({ "install", "epsilon@5.0", "--from-file", "{files}/right.asar", "--path", "{root}",
               "--yes" })
        << m << none << Mode::plain << 0
        << L({ "From file: {files}/right.asar", "Taking the build from the file",
               "Checksum verified (SHA-256).", "Installation completed successfully!" })
        << QStringList() << EPSILON;
    QTest::newRow("install --from-file, a wrong file changes nothing")
        << L({ "install", "epsilon", "--from-file", "{files}/wrong.asar", "--path", "{root}",
               "--yes" })
        << m << none << Mode::plain << 1 << QStringList() << QStringList { damaged } << orig;
    // The file exists and can be read, but the manifest has no sha256 for alpha 2.0. The refusal
    // is therefore about the missing checksum and comes before the content matters.
    QTest::newRow("install --from-file, no digest in the catalogue")
        << L({ "install", "alpha@2.0", "--from-file", "{files}/right.asar", "--path", "{root}",
               "--yes" })
        << m << none << Mode::plain << 1 << QStringList()
        << L({ "The catalogue gives no SHA-256 for Alpha Mod 2.0, so a file cannot be checked "
               "against it." })
        << orig;
    QTest::newRow("install --from-file, no such file")
        << L({ "install", "epsilon", "--from-file", "{files}/none.asar", "--path", "{root}",
               "--yes" })
        << m << none << Mode::plain << 1 << QStringList()
        << L({ "Cannot read the file {files}/none.asar." }) << orig;
#ifdef Q_OS_UNIX
    // Beta is the project whose build is served by /stall.asar, so the download is still under way
    // when the signal comes. The two interrupt rows need POSIX signals and exist on Unix alone.
    QTest::newRow("install, Ctrl+C during download")
        << L({ "install", "beta", "--path", "{root}", "--yes" }) << m << none << Mode::interrupt
        << 3 << L({ "Starting download…", "Cancel requested…" }) << L({ "Installation canceled." })
        << orig;
    // Ctrl+C while the question waits for an answer that never comes (standard input stays
    // open): the wait ends at once, nothing changed.
    QTest::newRow("install, Ctrl+C at the question")
        << L({ "install", "alpha", "--path", "{root}" }) << m << none << Mode::interrupt_at_question
        << 3 << L({ "Replace app.asar of this RSI Launcher?" })
        << L({ "Canceled: nothing was changed." }) << orig;
#endif
}

// Runs one row: it fills the placeholders, prepares what the mode needs, starts the program, sends
// input or a signal, and then checks exit code, both output streams and the launcher folder in
// that order.
void TestCommands::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, manifest);
    QFETCH(QByteArray, input);
    QFETCH(Mode, mode);
    QFETCH(int, exit_code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QByteArray, asar);

#ifdef Q_OS_WIN
    if (mode == Mode::run_state_unknown)
        QSKIP("Windows always knows whether the launcher runs");
#endif
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const QString root = QDir::toNativeSeparators(_install.root);
    // Works on a copy and is used for the arguments as well as the expected texts, so both speak
    // of the same paths. "{files}/" is replaced before "{files}"; the other way round the slash
    // would be left behind and would not match the native separator on Windows.
    auto fill = [&](QString s) {
        return s.replace(QStringLiteral("{root}"), root)
            .replace(QStringLiteral("{asar}"), QDir::toNativeSeparators(_install.asar))
            .replace(QStringLiteral("{empty}"), empty.path())
            // The path as the program writes it: native separators throughout.
            .replace(QStringLiteral("{files}/"),
                QDir::toNativeSeparators(_files->path() + QLatin1Char('/')))
            .replace(QStringLiteral("{files}"), QDir::toNativeSeparators(_files->path()));
    };
    for (QString& a : args)
        a = fill(a);
    if (args.join(QLatin1Char(' ')).contains(QStringLiteral("notes.txt")))
        QVERIFY(!make_file(_install.root + QStringLiteral("/notes.txt"), "notes").isEmpty());
    // Taken before the program starts, so that the later comparison shows exactly what the run
    // added or removed.
    const QStringList resources_before = sorted_entries(_install.resources);

    std::unique_ptr<RunLock> other_run;
    if (mode == Mode::locked) {
        // other_run lives until the end of this function, so the lock stays held for the whole
        // life of the program.
        other_run = RunLock::acquire(_install.resources);
        QVERIFY(other_run);
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the program at this row's manifest on the loopback server; a path without a route
    // stands for a manifest that cannot be fetched.
    env.insert(QStringLiteral("JOV_MANIFEST_URL"), _server->url(manifest).toString());
    // A value inherited from the shell that started the tests must not reach the program and
    // change what the row sees.
    env.remove(QStringLiteral("JOV_HANDLER_BASE"));
    // The update-suppress flag goes here, not into the real profile.
    env.insert(QStringLiteral("APPDATA"), _appdata->path());
    env.insert(QStringLiteral("HOME"), _appdata->path());
    if (mode == Mode::running_launcher || mode == Mode::run_state_unknown) {
        env.insert(
            QString::fromLatin1(mode == Mode::running_launcher ? DRIVER_ENV : UNKNOWN_DRIVER_ENV),
            QStringLiteral("1"));
        p.setProcessEnvironment(env);
        // The driver is this same executable. It gets the row's arguments unchanged, and main()
        // passes them on to the command line.
        p.start(QCoreApplication::applicationFilePath(), args);
    } else {
        p.setProcessEnvironment(env);
        p.start(jov_cli_path(), args);
    }
    // Reports a program that is missing or cannot be started with the system's own error text,
    // before the checks on its output would give a misleading message.
    QVERIFY2(p.waitForStarted(RUN_TIMEOUT_MS), qPrintable(p.errorString()));
    // The channel closes after the pending bytes have been written, so the program reads all of
    // the input and then end of file.
    p.write(input);
    if (mode != Mode::interrupt_at_question)
        p.closeWriteChannel();

    QByteArray early_out;
    if (mode == Mode::interrupt_at_question) {
#ifdef Q_OS_UNIX
        // Reading takes the bytes out of the process object, so each attempt appends to early_out.
        // That also finds a "[y/N]" that arrives in two pieces. Waiting for the question keeps the
        // signal from coming before the program is waiting for an answer.
        QTRY_VERIFY_WITH_TIMEOUT(
            (early_out += p.readAllStandardOutput()).contains("[y/N]"), RUN_TIMEOUT_MS);
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
#endif
    }
    if (mode == Mode::interrupt) {
#ifdef Q_OS_UNIX
        // The signal from the server says that the first piece of the body has gone out and the
        // rest is held, so the transfer is certainly open at that moment.
        QSignalSpy paused(_server.get(), &LoopbackServer::paused);
        QVERIFY(paused.wait(RUN_TIMEOUT_MS));
        // The body is held: the worker now waits for data, where it must see the request.
        QTRY_VERIFY_WITH_TIMEOUT(
            (early_out += p.readAllStandardOutput()).contains("Starting download"), RUN_TIMEOUT_MS);
        // A result of 0 means that the signal was delivered. What the program makes of it is
        // checked below through its exit code and its messages.
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
#endif
    }
    // This wait blocks without running the thread's event loop, so the rows depend on the server
    // answering requests without it.
    if (!p.waitForFinished(RUN_TIMEOUT_MS)) {
        // Says where it stood, so a run that hangs can be told from a slow one.
        const QByteArray so_far = early_out + p.readAllStandardOutput();
        const QByteArray errors = p.readAllStandardError();
        // The failure below leaves the function at once, so the hanging program is ended and
        // waited for first; otherwise it would outlive the folders it works in.
        p.kill();
        p.waitForFinished(RUN_TIMEOUT_MS);
        // The two outputs are filled in by one call on purpose: they are then not searched for
        // further markers, and a "%3" printed by the program stays as it is.
        QFAIL(qPrintable(QStringLiteral("still running after %1 ms\nstdout:\n%2\nstderr:\n%3")
                             .arg(RUN_TIMEOUT_MS)
                             .arg(text_of(so_far), text_of(errors))));
    }
    // What was read while waiting for the right moment is no longer in the process object, so it
    // has to be put in front of the rest.
    const QString stdout_text = text_of(early_out + p.readAllStandardOutput());
    const QString stderr_text = text_of(p.readAllStandardError());
    // Goes with the failure messages, since a wrong exit code alone does not say why the program
    // ended that way.
    const QString context
        = QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(stdout_text, stderr_text);

    // The exit code means something only after a normal end. For the interrupt rows this also
    // shows that the program handled SIGINT itself instead of being ended by it.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exit_code,
        qPrintable(QStringLiteral("exit %1\n").arg(p.exitCode()) + context));
    // Returns an empty string when all texts are found, else the first that is missing. Other
    // output may stand between them, so a row lists just the lines it cares about.
    auto in_order = [&](const QString& text, const QStringList& wanted) {
        qsizetype at = 0;
        for (const QString& w : wanted) {
            const qsizetype found = text.indexOf(fill(w), at);
            if (found < 0)
                return QStringLiteral("missing or out of order: ") + fill(w);
            // The next search starts one character after the start of this match, not after its
            // end. Two equal texts in a row therefore need two separate places in the output.
            at = found + 1;
        }
        return QString();
    };
    const QString out_problem = in_order(stdout_text, out);
    QVERIFY2(out_problem.isEmpty(), qPrintable(out_problem + QLatin1Char('\n') + context));
    const QString err_problem = in_order(stderr_text, err);
    QVERIFY2(err_problem.isEmpty(), qPrintable(err_problem + QLatin1Char('\n') + context));

    // The archive is checked whatever the exit code was, so a run that reports failure but has
    // already replaced the file is caught.
    QCOMPARE(read_file(_install.asar), asar);
    // Compares the folder for unchanged archives in the special modes and in the --from-file rows.
    // Other refused or declined plain rows are checked by the archive's bytes alone.
    if (asar == FAKE_ASAR_CONTENT
        && (mode != Mode::plain || args.contains(QStringLiteral("--from-file"))))
        // Nothing of the run is left beside the archive: no download, no backup.
        QCOMPARE(sorted_entries(_install.resources), resources_before);
    if (exit_code == 0 && asar != FAKE_ASAR_CONTENT) {
        // The earlier archive is kept as the run's one backup, nothing else is left over.
        const QStringList after = sorted_entries(_install.resources);
        // A list of exactly two names also rules out an updater file, which fits the rows that
        // come here: they skip it, do not ask for it or could not download it.
        QCOMPARE(after, QStringList({ QStringLiteral("app.asar"), QStringLiteral("jov_backups") }));
    }

    if (mode == Mode::json) {
        // The last argument turns exceptions off. Text that is not JSON gives a discarded value,
        // which is not an object, so the next line fails with the full output instead of an
        // exception.
        const auto doc = nlohmann::json::parse(stdout_text.toStdString(), nullptr, false);
        QVERIFY2(doc.is_object(), qPrintable(context));
        // Compared as compact JSON text, which keeps the types apart.
        auto at = [&](const nlohmann::json& v) { return QString::fromStdString(v.dump()); };
        // A dumped string carries its quotes, so the text "null" and the value null cannot be
        // confused in these comparisons.
        QCOMPARE(at(doc["installer_version"]), QStringLiteral("\"2.0.7\""));
        // The path is compared after decoding, because in the JSON text each backslash of a
        // Windows path would be doubled.
        QCOMPARE(QString::fromStdString(doc["launcher"]["root"].get<std::string>()), root);
        QCOMPARE(at(doc["launcher"]["version"]), QStringLiteral("null")); // no version resource
        QStringList projects;
        for (const auto& project : doc["projects"])
            projects << at(project["project_id"]);
        // Pinned first, then by name; the token unlocks the hidden one.
        QCOMPARE(projects.join(QLatin1Char(',')),
            QStringLiteral("\"alpha\",\"beta\",\"delta\",\"epsilon\",\"gamma\""));
        // Index 0 is alpha because of the order checked just above, so this part makes sense only
        // after that check.
        const auto& alpha = doc["projects"][0];
        QCOMPARE(at(alpha["project_name"]), QStringLiteral("\"Alpha Mod\""));
        // The whole build is compared as one string, so a field that is added, dropped or given
        // another type fails here. The JSON library keeps object keys in alphabetical order, which
        // is why the text starts with auto_update and not with the version.
        QCOMPARE(at(alpha["builds"][0]),
            QStringLiteral(
                "{\"auto_update\":false,\"build_id\":\"alpha:2.0\",\"compatibility\":"
                "\"unknown\",\"compatible_rsi_versions\":[\"2.1.0\"],\"download_url\":"
                "\"%1\",\"installable\":true,\"mod_version\":\"2.0\","
                "\"not_installable_because\":null,\"notes\":null,\"patchnotes_url\":null,"
                "\"pinned\":true,\"release_date\":\"2026-06-01\",\"test\":false,"
                "\"text\":null}")
                .arg(_server->url(QStringLiteral("/alpha-2.0.asar")).toString()));
        // The older build comes second in the output although it is first in the manifest.
        QCOMPARE(at(alpha["builds"][1]["mod_version"]), QStringLiteral("\"1.0\""));
        // Index 4 is gamma, which the manifest marks as experimental; with the token it is listed,
        // and the output still marks it as hidden.
        QCOMPARE(at(doc["projects"][4]["hidden"]), QStringLiteral("true"));
        // Index 2 is delta, whose build has install_updater set in the manifest. It comes out as
        // auto_update true, while alpha, which lacks the field, showed false above.
        QCOMPARE(at(doc["projects"][2]["builds"][0]["auto_update"]), QStringLiteral("true"));
    }
}

void TestCommands::run_log_data()
{
    QTest::addColumn<bool>("named"); // --log FILE, else the default folder
    QTest::newRow("--log FILE") << true;
    QTest::newRow("default folder under XDG_STATE_HOME") << false;
}

// Runs list with a token and reads the log it leaves. The command must succeed as usual, and the
// log must be useful without giving away what the token unlocks.
void TestCommands::run_log()
{
    QFETCH(bool, named);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString named_file = state.filePath(QStringLiteral("mine/run.txt"));
    // The token argument holds two tokens separated by a comma. "gamma" unlocks the hidden
    // project; "GammaSecret7" is a text found nowhere else, so any trace of it in the log can only
    // come from the argument.
    QStringList args { QStringLiteral("list"), QStringLiteral("--path"),
        QDir::toNativeSeparators(_install.root), QStringLiteral("--token"),
        QStringLiteral("GammaSecret7,gamma") };
    if (named)
        args << QStringLiteral("--log") << named_file;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(
        QStringLiteral("JOV_MANIFEST_URL"), _server->url(QStringLiteral("/m.json")).toString());
    env.remove(QStringLiteral("JOV_HANDLER_BASE"));
    env.insert(QStringLiteral("APPDATA"), _appdata->path());
    env.insert(QStringLiteral("HOME"), _appdata->path());
    // A fresh folder for this row, so that a log found in it must come from this run.
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    p.setProcessEnvironment(env);
    p.start(jov_cli_path(), args);
    QVERIFY(p.waitForFinished(RUN_TIMEOUT_MS));
    QCOMPARE(p.exitCode(), 0);
    QString path = named_file;
    if (!named) {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps the log under the local application-data folder");
#endif
        // Without --log the file's name is chosen by the program, so the folder is searched. One
        // run has to leave exactly one log.
        const QDir logs(state.filePath(QStringLiteral("jov-installer/logs")));
        const QStringList files = logs.entryList({ QStringLiteral("*.log") }, QDir::Files);
        QCOMPARE(files.size(), 1);
        path = logs.filePath(files.first());
    }
    const QString log = QString::fromUtf8(read_file(path));
    // The heading, the folder that was used and the exit code are what makes a log useful; the
    // last one also shows that the log is written through to the end of the run.
    for (const char* wanted :
        { "JOV Installer 2.0.7, command line", "RSI Launcher folder: ", "Exit code: 0" })
        QVERIFY2(log.contains(QLatin1String(wanted)), qPrintable(log));
    QVERIFY2(log.contains(QDir::toNativeSeparators(_install.root)), qPrintable(log));
    // The token unlocked the hidden project, and is nowhere in clear.
    QVERIFY2(!log.contains(QStringLiteral("GammaSecret7"), Qt::CaseInsensitive), qPrintable(log));
    // The second token is searched together with its comma, as it stood in the argument. The check
    // after it covers the name: "Gamma Hidden" becomes "[hidden, 5 characters] Hidden", since the
    // five letters of "Gamma" match the token whatever their case.
    QVERIFY2(!log.contains(QStringLiteral(",gamma")), qPrintable(log));
    // What names the hidden project is masked with it.
    QVERIFY2(log.contains(QStringLiteral("[hidden, 5 characters] Hidden")), qPrintable(log));
}

// The layouts differ in what the launcher folder claims about itself, and restore must decide from
// that alone. Rows with the same layout vary the answer, the running launcher or the lock.
void TestCommands::restore_data()
{
    QTest::addColumn<QStringList>("args"); // "{root}" is the fake launcher's folder
    QTest::addColumn<QByteArray>("input"); // standard input, closed after it
    // 0: nothing of ours; 1: a build installed over a kept original; 2: the same, then the
    // launcher updated itself; 3: the same as 1 with a damaged kept original.
    QTest::addColumn<int>("layout");
    QTest::addColumn<Mode>("mode"); // plain, running_launcher or locked
    QTest::addColumn<int>("exit_code");
    // An empty text is contained in any output, so a row that leaves this or the next cell empty
    // does not check that stream.
    QTest::addColumn<QString>("out"); // in standard output
    QTest::addColumn<QString>("err"); // in standard error
    // Stands for several results at once: the archive is the original again, the updater is gone
    // and the record says when it was restored. When false, archive and updater must be as before.
    QTest::addColumn<bool>("restored");

    const QStringList yes = { QStringLiteral("restore"), QStringLiteral("--path"),
        QStringLiteral("{root}"), QStringLiteral("--yes") };
    // Takes the first three elements, restore --path {root}, and so drops --yes to make the
    // program ask.
    const QStringList asks = yes.mid(0, 3);
    // Both sentences are expected directly after one another, across the line break.
    const QString done = QStringLiteral("Original restored.\nThe original RSI Launcher files were "
                                        "restored.");
    QTest::newRow("restore --yes")
        << yes << QByteArray() << 1 << Mode::plain << 0 << done << QString() << true;
    QTest::newRow("restore, answered yes")
        << asks << QByteArray("y\n") << 1 << Mode::plain << 0 << done << QString() << true;
    QTest::newRow("restore, answered no")
        << asks << QByteArray("n\n") << 1 << Mode::plain << 3 << QString()
        << QStringLiteral("Canceled: nothing was changed.") << false;
    // Having nothing to do is a success, so the exit code is 0 although nothing was restored.
    QTest::newRow("restore, nothing of ours")
        << yes << QByteArray() << 0 << Mode::plain << 0
        << QStringLiteral("there is nothing to restore") << QString() << false;
    // The launcher's own new archive is never replaced by its older kept one.
    QTest::newRow("restore after the launcher updated itself")
        << yes << QByteArray() << 2 << Mode::plain << 0
        << QStringLiteral("The RSI Launcher has updated itself") << QString() << false;
    // A damaged original is worse than the installed build, so the restore fails and leaves the
    // archive and the updater in place.
    QTest::newRow("restore, kept original damaged")
        << yes << QByteArray() << 3 << Mode::plain << 1 << QString()
        << QStringLiteral("The kept original app.asar is damaged") << false;
    QTest::newRow("restore, launcher running")
        << yes << QByteArray() << 1 << Mode::running_launcher << 4 << QString()
        << QStringLiteral("RSI Launcher is running.") << false;
    QTest::newRow("restore, another run holds the launcher")
        << yes << QByteArray() << 1 << Mode::locked << 1 << QString()
        << QStringLiteral("Another JOV Installer is already installing") << false;
    // Wrong usage is found before the folder is touched; the layout with an original that could be
    // restored makes an unwanted restore visible.
    QTest::newRow("restore with an option of install")
        << QStringList { QStringLiteral("restore"), QStringLiteral("--no-updater") } << QByteArray()
        << 1 << Mode::plain << 2 << QString()
        << QStringLiteral("unknown option '--no-updater' for 'restore'") << false;
    QTest::newRow("restore with an argument")
        << QStringList { QStringLiteral("restore"), QStringLiteral("alpha") } << QByteArray() << 1
        << Mode::plain << 2 << QString() << QStringLiteral("unexpected argument 'alpha'") << false;
}

// jov-cli restore puts the kept original back with the same exit codes as install: the
// archive, the updater and the record afterwards tell whether anything changed.
void TestCommands::restore()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, layout);
    QFETCH(Mode, mode);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, restored);

    const QByteArray launcher_update("the launcher's own newer app.asar\n");
    // What app.asar must still contain when nothing is restored. In layout 2 that is the
    // launcher's update, not our build.
    const QByteArray installed = layout == 2 ? launcher_update : ALPHA_NEW;
    const QString backups = _install.resources + QStringLiteral("/jov_backups");
    const QString updater = _install.resources + QStringLiteral("/jov-updater.exe");
    // The archive, the updater and the backup folder are made for all layouts. Layout 0 thus
    // differs only in having neither record nor kept original, and a build or an updater file
    // alone must not be enough to start a restore.
    QVERIFY(!make_file(_install.asar, ALPHA_NEW).isEmpty());
    QVERIFY(!make_file(updater, "updater").isEmpty());
    QVERIFY(!make_folder(backups).isEmpty());
    if (layout != 0) {
        // In layout 3 the kept file does not match the checksum of the original that the record
        // below gives, which is how the damage can be recognized.
        QVERIFY(!make_file(backups + QStringLiteral("/original.app.asar"),
            layout == 3 ? QByteArray("damaged") : FAKE_ASAR_CONTENT)
                     .isEmpty());
        // Read after ALPHA_NEW was written, because the record has to carry the modification time
        // of the file that is really on disk.
        const QFileInfo info(_install.asar);
        Json r = Json::object();
        r[record_key::PROJECT_ID] = "alpha";
        r[record_key::PROJECT_NAME] = "Alpha Mod";
        r[record_key::MOD_VERSION] = "2.0";
        r[record_key::BUILD_ID] = "alpha:2.0";
        // Size, time and checksum describe the installed build. In layouts 1 and 3 they still fit
        // app.asar; in layout 2 they stop fitting as soon as the update is written.
        r[record_key::SHA256]
            = QCryptographicHash::hash(ALPHA_NEW, QCryptographicHash::Sha256).toHex().toStdString();
        r[record_key::SIZE] = ALPHA_NEW.size();
        r[record_key::ARCHIVE_MTIME] = record_time(info.lastModified()).toStdString();
        // The checksum is that of the true original even in layout 3, so the record stays right
        // while the kept file is wrong.
        r[record_key::ORIGINAL_SHA256]
            = QCryptographicHash::hash(FAKE_ASAR_CONTENT, QCryptographicHash::Sha256)
                  .toHex()
                  .toStdString();
        QVERIFY(LauncherFolder(_install.asar).write_record(r));
    }
    // Must come after the record is written. Done earlier, the record would take its time from the
    // update and the change would be harder to tell.
    if (layout == 2)
        QVERIFY(!make_file(_install.asar, launcher_update).isEmpty());
    // A cut download of a run that died: it goes whatever the restore does, but when the
    // command line is wrong.
    const QString dead_temp
        = _install.resources + QStringLiteral("/app.asar.jov.tmp.4000000000.20260101_000000.0");
    QVERIFY(!make_file(dead_temp, "half a download").isEmpty());
    for (QString& a : args)
        a.replace(QStringLiteral("{root}"), QDir::toNativeSeparators(_install.root));
    std::unique_ptr<RunLock> other_run;
    if (mode == Mode::locked) {
        // Taken before the program starts and kept to the end of the function, as in commands().
        other_run = RunLock::acquire(_install.resources);
        QVERIFY(other_run);
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), _appdata->path());
    env.insert(QStringLiteral("HOME"), _appdata->path());
    if (mode == Mode::running_launcher)
        env.insert(QString::fromLatin1(DRIVER_ENV), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // Only a running launcher needs the driver; the locked rows use the real program, because the
    // lock is a real one.
    p.start(
        mode == Mode::running_launcher ? QCoreApplication::applicationFilePath() : jov_cli_path(),
        args);
    QVERIFY2(p.waitForStarted(RUN_TIMEOUT_MS), qPrintable(p.errorString()));
    p.write(input);
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(RUN_TIMEOUT_MS));
    const QString stdout_text = text_of(p.readAllStandardOutput());
    const QString stderr_text = text_of(p.readAllStandardError());
    const QString context
        = QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(stdout_text, stderr_text);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exit_code,
        qPrintable(QStringLiteral("exit %1\n").arg(p.exitCode()) + context));
    // The outputs are searched for one text each, without an order, unlike in commands().
    QVERIFY2(stdout_text.contains(out), qPrintable(context));
    QVERIFY2(stderr_text.contains(err), qPrintable(context));

    QCOMPARE(read_file(_install.asar), restored ? FAKE_ASAR_CONTENT : installed);
    // The updater belongs to our build and must leave with it, but it has to stay as long as the
    // build does.
    QCOMPARE(QFileInfo::exists(updater), !restored);
    const QStringList left
        = QDir(_install.resources)
              .entryList({ QStringLiteral("*.jov.restore.*"), QStringLiteral("*.jov.tmp.*") },
                  QDir::Files);
    // With wrong usage the program stops before it cleans up, so the abandoned download is still
    // there. In all other rows both it and any temporary file of the restore itself must be gone,
    // even when the lock is held by another run.
    QCOMPARE(
        left, exit_code == 2 ? QStringList { QFileInfo(dead_temp).fileName() } : QStringList());
    if (restored) {
        // The record is kept after a restore and gets a restored_at entry, rather than being
        // deleted.
        QFile record(backups + QStringLiteral("/jov-installed.json"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(record.readAll().contains("\"restored_at\""));
    }
}

// The reproduction users meet most: a build installed, the launcher updates itself, restore
// leaves the launcher's new archive alone and repair puts the recorded build back over it.
void TestCommands::status_restore_repair_after_a_launcher_update()
{
    const QString root = QDir::toNativeSeparators(_install.root);
    // Runs one command on the fixture's launcher and gives its exit code, or -1 for a time-out or
    // an abnormal end, which none of the program's own codes uses. Both streams go into one text,
    // so a caller need not know where a message was printed.
    const auto run = [&](QStringList args, QString* out) {
        args << QStringLiteral("--path") << root;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(
            QStringLiteral("JOV_MANIFEST_URL"), _server->url(QStringLiteral("/m.json")).toString());
        env.remove(QStringLiteral("JOV_HANDLER_BASE"));
        env.insert(QStringLiteral("APPDATA"), _appdata->path());
        env.insert(QStringLiteral("HOME"), _appdata->path());
        p.setProcessEnvironment(env);
        p.start(jov_cli_path(), args);
        p.closeWriteChannel();
        if (!p.waitForFinished(RUN_TIMEOUT_MS))
            return -1;
        *out = text_of(p.readAllStandardOutput()) + text_of(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    // Gives the state name from status --json. If that cannot be had, the output itself is
    // returned, so the failing comparison shows what the program said.
    const auto state = [&] {
        QString out;
        if (run({ QStringLiteral("status"), QStringLiteral("--json") }, &out) != 0)
            return QStringLiteral("(status failed) ") + out;
        const Json doc = Json::parse(out.toStdString(), nullptr, false);
        return doc.is_object() && doc["state"].is_string()
            ? QString::fromStdString(doc["state"].get<std::string>())
            : out;
    };
    QString out;
    // The states the test walks through are original, installed, launcher_updated and installed
    // again; each step depends on the files the one before it left.
    QCOMPARE(state(), QStringLiteral("original"));
    // On a launcher without a recorded build repair succeeds and changes nothing.
    QCOMPARE(run({ QStringLiteral("repair"), QStringLiteral("--yes") }, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("Nothing to repair")), qPrintable(out));
    QCOMPARE(
        run({ QStringLiteral("install"), QStringLiteral("alpha@2.0"), QStringLiteral("--yes") },
            &out),
        0);
    QCOMPARE(state(), QStringLiteral("installed"));

    // These bytes are neither the original nor the recorded build, which is what a launcher that
    // replaced its own archive looks like.
    const QByteArray update = asar_of("the launcher's own 2.2 app.asar\n");
    QVERIFY(!make_file(_install.asar, update).isEmpty());
    QCOMPARE(state(), QStringLiteral("launcher_updated"));
    // Restoring the kept original now would put an older launcher archive over a newer one, so the
    // command reports success and leaves the file alone.
    QCOMPARE(run({ QStringLiteral("restore"), QStringLiteral("--yes") }, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("nothing to restore")), qPrintable(out));
    QCOMPARE(read_file(_install.asar), update);

    // Repair fetches the recorded alpha 2.0 again from the server and installs it over the
    // launcher's update.
    QCOMPARE(run({ QStringLiteral("repair"), QStringLiteral("--yes") }, &out), 0);
    QCOMPARE(read_file(_install.asar), ALPHA_NEW);
    // The kept original is now the update, no longer the archive from the first installation. A
    // later restore therefore goes back to the launcher as it is today and not to the older
    // version.
    QCOMPARE(
        read_file(_install.resources + QStringLiteral("/jov_backups/original.app.asar")), update);
    QCOMPARE(state(), QStringLiteral("installed"));

    // A recorded build the catalogue no longer offers cannot be repaired.
    QVERIFY(!make_file(_install.asar, update + "again").isEmpty());
    // The catalogue is changed while the server runs, so alpha 2.0 becomes 2.0.1. The quotes are
    // part of the searched text, so "2.0.0" and "2.0.7" are left as they are and the version gate
    // still passes.
    _server->set_route(QStringLiteral("/m.json"),
        Route::ok(_manifest(QStringLiteral("[\"2.0.7\"]"))
                      .replace(QByteArrayLiteral("alpha:2.0"), QByteArrayLiteral("alpha:2.0-gone"))
                      .replace(QByteArrayLiteral("\"2.0\""), QByteArrayLiteral("\"2.0.1\""))));
    // Repair has a code of its own, 7, for this case. It does not install 2.0.1 in place of the
    // recorded build, and the archive checked below stays as it was.
    QCOMPARE(run({ QStringLiteral("repair"), QStringLiteral("--yes") }, &out), 7);
    QVERIFY2(out.contains(QStringLiteral("no longer offers")), qPrintable(out));
    QCOMPARE(read_file(_install.asar), update + "again");
}

// Every launcher that Auto search finds, not only the first: two Wine prefixes of one home, in
// search order, each with its own state; the text form gives a block for each.
void TestCommands::status_all()
{
#ifdef Q_OS_WIN
    QSKIP("Windows finds launchers through the registry and shortcuts of the real system");
#else
    FakeLauncherDir home;
    QVERIFY(home.isValid());
    const QString folder
        = QStringLiteral("drive_c/Program Files/Roberts Space Industries/RSI Launcher");
    // The two homes of a prefix are found in different ways of searching, a folder under Games and
    // the default .wine. The comparisons below expect this one first.
    const FakeInstall games = home.install(QStringLiteral("Games/star-citizen/") + folder);
    const FakeInstall dot_wine = home.install(QStringLiteral(".wine/") + folder);
    QVERIFY(!games.asar.isEmpty() && !dot_wine.asar.isEmpty());
    // The second one's archive is nobody's: its state says so.
    QVERIFY(!make_file(LauncherFolder(dot_wine.asar).record_path(), "{ not json").isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The search starts from HOME, so the user's own prefixes stay out of the result and the count
    // of two holds on any machine.
    env.insert(QStringLiteral("HOME"), home.path());
    // These variables could lead the search, or the program's own files, out of the fake home.
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "WINEPREFIX" })
        env.remove(QString::fromLatin1(name));
    // Returns standard output alone, because it is parsed as JSON and a message on standard error
    // would spoil it.
    const auto run = [&](const QStringList& args, QByteArray* out) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(jov_cli_path(), args);
        if (!p.waitForStarted(RUN_TIMEOUT_MS) || !p.waitForFinished(RUN_TIMEOUT_MS))
            return -1;
        *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };

    QByteArray out;
    QCOMPARE(
        run({ QStringLiteral("status"), QStringLiteral("--all"), QStringLiteral("--json") }, &out),
        0);
    const nlohmann::json doc = nlohmann::json::parse(out.toStdString(), nullptr, false);
    QVERIFY2(doc.is_object() && doc["launchers"].is_array(), out.constData());
    const nlohmann::json& launchers = doc["launchers"];
    // Checked before the elements are used, since the lines below take index 0 and 1 for granted.
    QCOMPARE(launchers.size(), std::size_t(2));
    QCOMPARE(
        QString::fromStdString(launchers[0]["launcher"]["archive"].get<std::string>()), games.asar);
    QCOMPARE(QString::fromStdString(launchers[1]["launcher"]["archive"].get<std::string>()),
        dot_wine.asar);
    QCOMPARE(launchers[0]["state"].get<std::string>(), std::string("original"));
    // The unreadable record makes its own launcher "unknown", while the other stays "original" and
    // the command as a whole succeeds.
    QCOMPARE(launchers[1]["state"].get<std::string>(), std::string("unknown"));
    // A launcher found by the search says where it was found, unlike one given with --path, whose
    // text begins with "matched".
    for (const nlohmann::json& l : launchers)
        QVERIFY(QString::fromStdString(l["launcher"]["found_by"].get<std::string>())
                    .startsWith(QStringLiteral("found in ")));

    QCOMPARE(run({ QStringLiteral("status"), QStringLiteral("--all") }, &out), 0);
    const QString text = text_of(out);
    // One heading for each launcher. The next check makes sure that the text form keeps the order
    // of the JSON form.
    QCOMPARE(text.count(QStringLiteral("RSI Launcher: ")), 2);
    QVERIFY2(text.indexOf(games.root) < text.indexOf(dot_wine.root), qPrintable(text));

    // One launcher or all of them, not both.
    QCOMPARE(run({ QStringLiteral("status"), QStringLiteral("--all"), QStringLiteral("--path"),
                     games.root },
                 &out),
        2);
#endif
}

int main(int argc, char** argv)
{
    // The application object has to exist before arguments() is used, in the driver modes as well
    // as for the tests.
    QCoreApplication app(argc, argv);
    // The driver modes are decided before QtTest sees the arguments, because it would take words
    // such as install or --yes for its own test names and options.
    if (qEnvironmentVariableIsSet(UNKNOWN_DRIVER_ENV.constData())) {
        platform::WineEnvironment env = platform::system_wine_environment();
        // Keeps the real environment but for the folder of the process list, which leads to a path
        // that does not exist. The real check then runs and comes to its "cannot tell" by itself,
        // instead of being given that answer.
        env.proc_root = QDir::tempPath().toStdString() + "/no-such-proc-folder";
        set_wine_environment_override(env);
        QStringList args = QCoreApplication::arguments();
        // The first argument is the program's path; run_cli() is given what follows it, beginning
        // with the command.
        args.removeFirst();
        return cli::run_cli(args);
    }
    if (qEnvironmentVariableIsSet(DRIVER_ENV.constData())) {
        // Says yes whatever process name is asked for. The override is set before the command line
        // starts, so its first check already sees it.
        set_process_running_override([](const QString&) { return true; });
        QStringList args = QCoreApplication::arguments();
        args.removeFirst();
        return cli::run_cli(args);
    }
    // Neither variable is set in a normal start, so this is the path that runs the test rows,
    // which in turn start the program again for the driver modes.
    TestCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commands.moc"

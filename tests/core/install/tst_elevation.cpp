/*
 * Checks how the installer hands its work to an elevated copy of itself: the quoted command line,
 * the JSON state file in TEMP, the probe that decides whether a folder can be written, and the
 * prompt itself. State travels from a wizard through collect and save into the file, then through
 * load, which deletes the file, and apply into another wizard. A TempEnv has to exist before any
 * save or load, so that the file lands in a private folder. Hooks take the place of the system's
 * prompt and message box. The program also serves as its own child process, for the handover that
 * ends the process.
 */
#include "core/catalogue/manifest.h"
#include "core/install/elevation.h"
#include "core/wizard_state.h"
#include "gui/build_select_page.h"
#include "gui/elevation_flow.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "platform/processes/elevation.h"
#include "platform/shell/message_box.h"
#include "support/children.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {
// Turns this same executable into the child of the accepted handover test. It also shows up in the
// parameters the child prints, because a handover passes the current arguments on.
const char HANDOVER_CHILD_ARG[] = "--handover-child";

// A missing file and an empty one look alike here, so the checks for deletion use QFile::exists
// instead.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate keeps no tail of a longer earlier file. The file is closed when f goes out of scope, so
// the bytes are on disk before the code under test reads them.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Points TEMP at a fresh folder for one test and puts the old value back afterwards.
class TempEnv {
public:
    // _dir is declared first, so the fresh folder exists before the old value is read and the
    // variable is replaced.
    TempEnv()
        : _had(qEnvironmentVariableIsSet("TEMP"))
        , _old(qgetenv("TEMP"))
    {
        qputenv("TEMP", _dir.path().toUtf8());
    }
    ~TempEnv()
    {
        if (_had)
            qputenv("TEMP", _old);
        else
            qunsetenv("TEMP");
    }
    // The name is spelled out instead of taken from elevation_state_path(), so a change of the
    // name makes the tests fail.
    QString state_file() const
    {
        return _dir.filePath(QStringLiteral("jov-installer-elevation.json"));
    }
    QString path() const { return _dir.path(); }

private:
    // Removed with all it holds, a leftover state file included, after the destructor's body has
    // put TEMP back.
    QTemporaryDir _dir;
    // qgetenv gives an empty value both for an unset variable and for an empty one; this flag lets
    // the destructor restore the right one of the two.
    bool _had;
    QByteArray _old;
};

void fill_wizard(InstallerWizard& w)
{
    w.state().set_asar_path(QStringLiteral("C:\\Games\\RSI Launcher\\resources\\app.asar"));
    w.state().set_download_url(QStringLiteral("https://cdn.example/b/app.asar"));
    w.state().set_build_id(QStringLiteral("build-7"));
    w.state().set_mod_version(QStringLiteral("1.4.0"));
    w.state().set_project_name(QStringLiteral("Café \"Quoted\" 😀"));
    w.state().set_auto_update(true);
    w.state().set_updater_url(QStringLiteral("https://cdn.example/jov-updater.exe"));
    w.state().set_typed_path(QStringLiteral("C:\\Games\\RSI Launcher"));
    w.state().set_token(QStringLiteral("secret-token"));
}
} // namespace

// The slots share no fields. What one could leak into the next is process-wide, namely TEMP and
// the platform hooks, which is why TempEnv restores the first and the handover test clears the
// second right after its call.
class TestElevation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quote_arg_data();
    void quote_arg();
    void parameters_data();
    void parameters();
    void state_file_bytes();
    void state_round_trip_through_wizard();
    void old_format_read_back_data();
    void old_format_read_back();
    void load_data();
    void load();
    void load_needs_resume_argument();
    void probe_writable_folder();
    void other_owner_is_named();
    void probe_refusals_data();
    void probe_refusals();
    void refused_handover_warns_and_deletes_state();
    void accepted_handover_ends_process_with_zero();
};

// The rule behind the rows: an argument is quoted if it is empty or holds a blank, tab, newline or
// double quote, and is otherwise left as it is. Inside the quotes, backslashes are doubled only
// where a double quote follows them.
void TestElevation::quote_arg_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << QStringLiteral("--jov-elevated-resume")
                           << QStringLiteral("--jov-elevated-resume");
    // Without the quotes an empty argument would vanish from the command line and shift those
    // after it.
    QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    QTest::newRow("blank") << QStringLiteral("C:\\Program Files\\x")
                           << QStringLiteral("\"C:\\Program Files\\x\"");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("\"a\tb\"");
    QTest::newRow("inner quote") << QStringLiteral("say \"hi\"")
                                 << QStringLiteral("\"say \\\"hi\\\"\"");
    QTest::newRow("quote without blank") << QStringLiteral("a\"b") << QStringLiteral("\"a\\\"b\"");
    // No blank, so no quotes are added, and the trailing backslash has no quote after it that it
    // could escape.
    QTest::newRow("backslashes untouched")
        << QStringLiteral("C:\\dir\\") << QStringLiteral("C:\\dir\\");
    // Backslashes count only before a double quote, the closing one included.
    QTest::newRow("folder with blank, trailing backslash")
        << QStringLiteral("C:\\Program Files\\") << QStringLiteral("\"C:\\Program Files\\\\\"");
    // One backslash before a quote becomes three: it is doubled to two, and one more escapes the
    // quote itself.
    QTest::newRow("backslash before inner quote")
        << QStringLiteral("a\\\"b") << QStringLiteral("\"a\\\\\\\"b\"");
    // The two trailing backslashes stand before the closing quote, so they become four; the reader
    // halves them again and still sees the quote as the end.
    QTest::newRow("two backslashes, blank, end")
        << QStringLiteral("x y\\\\") << QStringLiteral("\"x y\\\\\\\\\"");
    QTest::newRow("backslashes inside stay")
        << QStringLiteral("a\\b c") << QStringLiteral("\"a\\b c\"");
    QTest::newRow("newline") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    // Every character is the argument's own, a leading U+FEFF too.
    QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFx") << QStringLiteral("\uFEFFx");
    QTest::newRow("leading U+FEFF and a blank")
        << QStringLiteral("\uFEFFa b") << QStringLiteral("\"\uFEFFa b\"");
}

void TestElevation::quote_arg()
{
    QFETCH(QString, arg);
    QFETCH(QString, quoted);
    QCOMPARE(quote_cmd_arg(arg), quoted);
}

// The resume argument is put in front of the current ones, each of which is quoted by itself and
// joined with a blank.
void TestElevation::parameters_data()
{
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QString>("params");
    const QString r = QStringLiteral("--jov-elevated-resume");
    QTest::newRow("no arguments") << QStringList() << r;
    QTest::newRow("a and b") << QStringList { QStringLiteral("a"), QStringLiteral("b") }
                             << r + QStringLiteral(" a b");
    // An argument list that already has the resume argument keeps it in its place, so a second
    // handover does not add it again.
    QTest::newRow("already resumed")
        << QStringList { QStringLiteral("x"), r } << QStringLiteral("x ") + r;
    QTest::newRow("blank and empty") << QStringList { QStringLiteral("my file"), QString() }
                                     << r + QStringLiteral(" \"my file\" \"\"");
    QTest::newRow("inner quote") << QStringList { QStringLiteral("a\"b") }
                                 << r + QStringLiteral(" \"a\\\"b\"");
}

void TestElevation::parameters()
{
    QFETCH(QStringList, current);
    QFETCH(QString, params);
    QCOMPARE(elevation_parameters(current, { ELEVATION_RESUME_ARG }), params);
}

void TestElevation::state_file_bytes()
{
    TempEnv env;
    InstallerWizard w;
    fill_wizard(w);
    QVERIFY(save_elevation_resume_state(collect_wizard_install_state(w.state())));
    const QByteArray expected(
        "{\"asar_path\": \"C:\\\\Games\\\\RSI Launcher\\\\resources\\\\app.asar\", "
        "\"download_url\": \"https://cdn.example/b/app.asar\", \"build_id\": \"build-7\", "
        "\"mod_version\": \"1.4.0\", \"project_name\": \"Caf\\u00e9 \\\"Quoted\\\" "
        "\\ud83d\\ude00\", "
        "\"auto_update\": true, \"updater_url\": \"https://cdn.example/jov-updater.exe\", "
        "\"rsi_user_path\": \"C:\\\\Games\\\\RSI Launcher\", \"token\": \"secret-token\"}");
    QCOMPARE(read_all(env.state_file()), expected);

    // Missing values are written as empty strings; the file is replaced whole.
    QVERIFY(save_elevation_resume_state(nlohmann::json::object({ { "build_id", "b" } })));
    // auto_update is written as an empty string here too, not as false; old_format_read_back shows
    // that it is read back as false.
    QCOMPARE(read_all(env.state_file()),
        QByteArray("{\"asar_path\": \"\", \"download_url\": \"\", \"build_id\": \"b\", "
                   "\"mod_version\": \"\", \"project_name\": \"\", \"auto_update\": \"\", "
                   "\"updater_url\": \"\", \"rsi_user_path\": \"\", \"token\": \"\"}"));
}

void TestElevation::state_round_trip_through_wizard()
{
    TempEnv env;
    InstallerWizard source;
    fill_wizard(source);
    QVERIFY(save_elevation_resume_state(collect_wizard_install_state(source.state())));
    const auto loaded = load_elevation_resume_state({ ELEVATION_RESUME_ARG });
    QVERIFY(loaded.has_value());
    // Loading uses the file up, so the same state cannot be resumed twice.
    QVERIFY(!QFile::exists(env.state_file()));

    InstallerWizard target;
    apply_elevation_resume_state(target.state(), *loaded);
    // Walking the key table means that a key added to it later is checked without a change here.
    // Flags and texts have separate accessors, hence the branch.
    for (const WizardStateKey& row : resume_state_keys()) {
        if (row.kind == WizardStateKey::Kind::flag)
            QCOMPARE(target.state().flag(row.key), source.state().flag(row.key));
        else
            QCOMPARE(target.state().text(row.key), source.state().text(row.key));
    }
    // The loop only compares two wizards, which would also agree if both were empty. These fixed
    // values prove that something was carried over.
    QCOMPARE(target.state().auto_update(), true);
    QCOMPARE(target.state().typed_path(), QStringLiteral("C:\\Games\\RSI Launcher"));
    QCOMPARE(target.state().token(), QStringLiteral("secret-token"));
    // The two typed texts show in their pages' editors.
    QCOMPARE(child<QLineEdit>(target.page(PATH_PAGE_ID), "path_edit")->text(),
        QStringLiteral("C:\\Games\\RSI Launcher"));
    QCOMPARE(child<QLineEdit>(target.page(BUILD_SELECT_PAGE_ID), "token_edit")->text(),
        QStringLiteral("secret-token"));

    // Missing keys and nulls give empty texts and false.
    InstallerWizard sparse;
    apply_elevation_resume_state(
        sparse.state(), nlohmann::json::object({ { "auto_update", nullptr } }));
    QCOMPARE(sparse.state().asar_path(), QString());
    // An absent key is still written into the state, as an empty text, instead of being skipped.
    QVERIFY(sparse.state().is_set(WizardState::Key::asar_path));
    QCOMPARE(sparse.state().auto_update(), false);
}

void TestElevation::old_format_read_back_data()
{
    // Files as the previous release wrote them; their member names and order never change.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("texts"); // the eight texts in file order
    QTest::addColumn<bool>("auto_update");
    QTest::addColumn<bool>("canonical"); // written again byte for byte
    QTest::newRow("every value")
        << QByteArray(
               "{\"asar_path\": \"C:\\\\Games\\\\RSI Launcher\\\\resources\\\\app.asar\", "
               "\"download_url\": \"https://cdn.example/b/app.asar\", \"build_id\": \"build-7\", "
               "\"mod_version\": \"1.4.0\", \"project_name\": \"Caf\\u00e9 \\\"Quoted\\\" "
               "\\ud83d\\ude00\", \"auto_update\": true, \"updater_url\": "
               "\"https://cdn.example/jov-updater.exe\", \"rsi_user_path\": \"C:\\\\Games\\\\RSI "
               "Launcher\", \"token\": \"secret-token\"}")
        << QStringList { QStringLiteral("C:\\Games\\RSI Launcher\\resources\\app.asar"),
               QStringLiteral("https://cdn.example/b/app.asar"), QStringLiteral("build-7"),
               QStringLiteral("1.4.0"), QStringLiteral("Café \"Quoted\" 😀"),
               QStringLiteral("https://cdn.example/jov-updater.exe"),
               QStringLiteral("C:\\Games\\RSI Launcher"), QStringLiteral("secret-token") }
        << true << true;
    // Not canonical: the empty auto_update is read as false and written again as false, so the
    // bytes differ although the values stay the same.
    QTest::newRow("missing values written empty")
        << QByteArray("{\"asar_path\": \"\", \"download_url\": \"\", \"build_id\": \"b\", "
                      "\"mod_version\": \"\", \"project_name\": \"\", \"auto_update\": \"\", "
                      "\"updater_url\": \"\", \"rsi_user_path\": \"\", \"token\": \"\"}")
        << QStringList { QString(), QString(), QStringLiteral("b"), QString(), QString(), QString(),
               QString(), QString() }
        << false << false;
    QTest::newRow("no updater, leading U+FEFF kept")
        << QByteArray("{\"asar_path\": \"D:\\\\RSI\\\\resources\\\\app.asar\", \"download_url\": "
                      "\"https://x.test/a.asar\", \"build_id\": \"jov-stable:2.3.1\", "
                      "\"mod_version\": \"2.3.1\", \"project_name\": \"\\u00c5 \\u65e5\\u672c\", "
                      "\"auto_update\": false, \"updater_url\": \"\", \"rsi_user_path\": "
                      "\"D:\\\\RSI\\\\RSI Launcher.exe\", \"token\": \"\\ufeffa; b\"}")
        << QStringList { QStringLiteral("D:\\RSI\\resources\\app.asar"),
               QStringLiteral("https://x.test/a.asar"), QStringLiteral("jov-stable:2.3.1"),
               QStringLiteral("2.3.1"), QStringLiteral("Å 日本"), QString(),
               QStringLiteral("D:\\RSI\\RSI Launcher.exe"), QStringLiteral("\uFEFFa; b") }
        << false << true;
}

// Each file is read into a bare WizardState, checked, encoded again and read into a second one, so
// a loss in either direction shows up.
void TestElevation::old_format_read_back()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, texts);
    QFETCH(bool, auto_update);
    QFETCH(bool, canonical);
    TempEnv env;
    // Goes through the real file and not a parser call, so each use also needs the file to be
    // written anew: the load before it has deleted it.
    auto read_into = [&env](const QByteArray& bytes, WizardState& state) {
        write_file(env.state_file(), bytes);
        const auto loaded = load_elevation_resume_state({ ELEVATION_RESUME_ARG });
        QVERIFY(loaded.has_value());
        apply_elevation_resume_state(state, *loaded);
    };
    // The texts leave out auto_update, so the members after it sit one place lower: updater_url is
    // the seventh member of the file but texts[5].
    auto check = [&](const WizardState& state) {
        QCOMPARE(state.asar_path(), texts[0]);
        QCOMPARE(state.download_url(), texts[1]);
        QCOMPARE(state.build_id(), texts[2]);
        QCOMPARE(state.mod_version(), texts[3]);
        QCOMPARE(state.project_name(), texts[4]);
        QCOMPARE(state.auto_update(), auto_update);
        QCOMPARE(state.updater_url(), texts[5]);
        QCOMPARE(state.typed_path(), texts[6]);
        QCOMPARE(state.token(), texts[7]);
    };
    WizardState state;
    read_into(file, state);
    // A failed QVERIFY inside the lambda returns only from the lambda; without this check the test
    // would go on with a state that was never filled.
    if (QTest::currentTestFailed())
        return;
    check(state);

    // Written again and read back: the same values, and a file of the current release's form
    // comes out byte for byte as it went in.
    const QByteArray again = encode_elevation_state(collect_wizard_install_state(state));
    if (canonical)
        QCOMPARE(again, file);
    // A fresh state, so that a value lost on the second pass cannot be hidden by one left over
    // from the first.
    WizardState reread;
    read_into(again, reread);
    if (QTest::currentTestFailed())
        return;
    check(reread);
}

// Only a well-formed JSON object in valid UTF-8 counts as a state; which members it has does not
// matter for that.
void TestElevation::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("is_state");
    QTest::newRow("object") << QByteArray("{\"build_id\": \"x\"}") << true;
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("array") << QByteArray("[1, 2]") << false;
    QTest::newRow("string") << QByteArray("\"x\"") << false;
    QTest::newRow("broken json") << QByteArray("{\"build_id\": ") << false;
    // The object after the mark is valid by itself, so the three leading bytes alone cause the
    // refusal.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << false;
    // \xC3 opens a two-byte sequence, but \x28 is no continuation byte.
    QTest::newRow("invalid utf-8") << QByteArray("{\"a\": \"\xC3\x28\"}") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    // Nesting beyond the parser's limit would overflow the stack when the state is copied.
    QTest::newRow("nested too deeply")
        << QByteArray("{\"asar_path\": ") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
        << false;
    // The outer object is one level and the arrays add MAX_JSON_DEPTH - 1, which makes exactly
    // MAX_JSON_DEPTH, the last depth accepted.
    QTest::newRow("deepest allowed nesting") << QByteArray("{\"asar_path\": ")
            + QByteArray(MAX_JSON_DEPTH - 1, '[') + QByteArray(MAX_JSON_DEPTH - 1, ']')
            + "}" << true;
}

void TestElevation::load()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, is_state);
    TempEnv env;
    write_file(env.state_file(), content);
    // The resume argument comes second here: it counts wherever it stands in the list.
    const auto state = load_elevation_resume_state({ QStringLiteral("x"), ELEVATION_RESUME_ARG });
    QCOMPARE(state.has_value(), is_state);
    // Applying must also cope with a member of the wrong type: the row with the deepest nesting
    // brings arrays where asar_path should be a text.
    if (state) {
        InstallerWizard w;
        apply_elevation_resume_state(w.state(), *state);
        // The expected text comes from the parsed object with an empty default, so "{}" expects an
        // empty build id and the first row expects "x".
        QCOMPARE(w.state().build_id(), QString::fromStdString(state->value("build_id", "")));
    }
    // Whatever it held, the file is gone afterwards.
    QVERIFY(!QFile::exists(env.state_file()));
}

void TestElevation::load_needs_resume_argument()
{
    TempEnv env;
    QVERIFY(!load_elevation_resume_state({ ELEVATION_RESUME_ARG }).has_value()); // no file
    write_file(env.state_file(), "{}");
    // A valid file is waiting this time, so the missing argument alone makes the load refuse.
    QVERIFY(!load_elevation_resume_state({ QStringLiteral("--other") }).has_value());
    QVERIFY(QFile::exists(env.state_file())); // a normal start never touches it

    // TEMP unset: the current folder.
    qunsetenv("TEMP");
    // TempEnv's destructor puts the old TEMP back afterwards, even if this comparison fails.
    QCOMPARE(elevation_state_path(), QStringLiteral("./jov-installer-elevation.json"));
}

void TestElevation::probe_writable_folder()
{
    QTemporaryDir dir;
    const QString asar = dir.filePath(QStringLiteral("app.asar"));
    write_file(asar, "old");
    QVERIFY(install_location_writable(asar, false));
    // The probe creates the backups folder if it is not there and leaves it in place.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("jov_backups"))).isDir());
    // No probe file stays behind, in either folder.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)
        + QDir(dir.filePath(QStringLiteral("jov_backups"))).entryList(QDir::Files | QDir::Hidden);
    // The list joins both folders, so a single name also proves that jov_backups is empty. Hidden
    // files are included, so a probe file with a leading dot would be seen.
    QCOMPARE(left, QStringList { QStringLiteral("app.asar") });
    // The archive itself is not needed for the probe.
    QVERIFY(install_location_writable(dir.filePath(QStringLiteral("missing.asar")), true));
}

void TestElevation::other_owner_is_named()
{
    QTemporaryDir dir;
    const QString asar = dir.filePath(QStringLiteral("app.asar"));
    write_file(asar, "old");
    // Our own folder: writable, nobody else's.
    QCOMPARE(
        platform::path_owner_if_other(QFile::encodeName(dir.path()).toStdString()), std::nullopt);
    QCOMPARE(install_location_other_owner(asar, false), std::nullopt);
#ifndef Q_OS_WIN
    // A folder of another user: root's to a player, or one given to "nobody" when the tests
    // run as root.
    QString foreign = QStringLiteral("/");
    // To root, "/" is its own folder and so names nobody else; a folder given away with chown
    // takes its place.
    if (::geteuid() == 0) {
        foreign = dir.filePath(QStringLiteral("foreign"));
        QVERIFY(QDir().mkpath(foreign));
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
    }
    const auto owner = platform::path_owner_if_other(QFile::encodeName(foreign).toStdString());
    QVERIFY(owner && !owner->empty());
    QVERIFY(other_owner_message(QString::fromStdString(*owner), foreign)
                .startsWith(QStringLiteral("This folder belongs to another user (")
                    + QString::fromStdString(*owner) + QStringLiteral(")")));
    if (::geteuid() == 0)
        QSKIP("root writes every folder: the installer's refusal is seen only as a player");
    // The archive need not exist, since the question is about its folder. /usr/share belongs to
    // root like "/", so the owner found above is the one expected here.
    const QString root_owned = QStringLiteral("/usr/share/app.asar");
    QCOMPARE(install_location_other_owner(root_owned, false),
        std::optional(QString::fromStdString(*owner)));
#endif
}

// The rows carry only a name, because each setup needs the temporary folder that the test creates
// for its own row.
void TestElevation::probe_refusals_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::newRow("missing folder") << QStringLiteral("missing");
    QTest::newRow("read-only file system folder") << QStringLiteral("proc");
    QTest::newRow("backups name taken by a file") << QStringLiteral("backups-file");
    QTest::newRow("read-only updater") << QStringLiteral("updater");
    QTest::newRow("empty path") << QStringLiteral("empty");
}

void TestElevation::probe_refusals()
{
    QFETCH(QString, case_name);
    QTemporaryDir dir;
    QString asar = dir.filePath(QStringLiteral("app.asar"));
    bool with_updater = false;
    if (case_name == QLatin1String("missing")) {
        // The folder "nope" is never created, and the probe must not make up for that.
        asar = dir.filePath(QStringLiteral("nope/app.asar"));
    } else if (case_name == QLatin1String("proc")) {
        // Not even the superuser may create files here, so this holds for CI too.
        asar = QStringLiteral("/proc/self/app.asar");
    } else if (case_name == QLatin1String("backups-file")) {
        // A plain file stands where the backups folder has to be, so the folder cannot be created
        // although its parent is writable.
        write_file(dir.filePath(QStringLiteral("jov_backups")), "x");
    } else if (case_name == QLatin1String("updater")) {
        // The folder stays writable; the read-only updater alone must turn the answer, and only
        // when with_updater is true.
        const QString updater = dir.filePath(QStringLiteral("jov-updater.exe"));
        write_file(updater, "MZ");
        QFile::setPermissions(updater, QFile::ReadOwner | QFile::ReadUser);
        with_updater = true;
        // Without the updater the same folder is fine.
        QVERIFY(install_location_writable(asar, false));
    } else if (case_name == QLatin1String("empty")) {
        asar.clear();
    }
    QVERIFY(!install_location_writable(asar, with_updater));
}

// Runs in this process, since a refused handover returns to its caller. The hooks record what the
// user would have been shown.
void TestElevation::refused_handover_warns_and_deletes_state()
{
    TempEnv env;
    std::wstring verb, params;
    bool state_saved_before_prompt = false;
    platform::set_shell_execute_hook(
        [&](const std::wstring& v, const std::wstring&, const std::wstring& p, int) {
            verb = v;
            params = p;
            // Looked up inside the hook because this is the only moment to see the file: by the
            // time the call returns it has been deleted.
            state_saved_before_prompt = QFile::exists(env.state_file());
            return 5LL; // ERROR_ACCESS_DENIED: the prompt was declined
        });
    std::wstring box_text, box_title;
    std::uintptr_t box_owner = 0;
    platform::set_native_message_box_hook(
        [&](const std::wstring& t, const std::wstring& ti, unsigned, std::uintptr_t owner) {
            box_text = t;
            box_title = ti;
            box_owner = owner;
            return true;
        });
    InstallerWizard w;
    fill_wizard(w);
    // The wizard on the screen owns the box, so it cannot be used underneath.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ElevationOutcome why {};
    const bool r = request_admin_elevation_for_install(w.state(), &w, &why);
    // The hooks hold references to this function's locals, so they are cleared before the first
    // check that could return early and leave them dangling.
    platform::set_shell_execute_hook({});
    platform::set_native_message_box_hook({});
    QVERIFY(!r);
    QCOMPARE(why, ElevationOutcome::refused);
    QCOMPARE(QString::fromStdWString(verb), QStringLiteral("runas"));
    // Only the start is compared, since the arguments this test program was started with follow
    // it.
    QVERIFY(QString::fromStdWString(params).startsWith(QStringLiteral("--jov-elevated-resume")));
    QCOMPARE(QString::fromStdWString(box_text),
        QStringLiteral(
            "Administrator permission was canceled.\nWithout admin rights, installation into "
            "this RSI Launcher folder is not possible."));
    QCOMPARE(QString::fromStdWString(box_title), QStringLiteral("JOV Installer"));
    // The owner must be this very window; the check for non-zero below rules out that both sides
    // are merely empty.
    QCOMPARE(box_owner, std::uintptr_t(w.winId()));
    QVERIFY(box_owner != 0);
    // Saved for the prompt, gone once it was refused: a later start has nothing to resume.
    QVERIFY(state_saved_before_prompt);
    QVERIFY(!QFile::exists(env.state_file()));
    QVERIFY(!load_elevation_resume_state({ ELEVATION_RESUME_ARG }).has_value());
    w.hide();
}

// Needs a process of its own: an accepted handover ends the process that asked, which here would
// end the whole test run.
void TestElevation::accepted_handover_ends_process_with_zero()
{
    TempEnv env;
    QProcess child;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // The child writes its state file to this folder, where the parent can read it after the child
    // has ended.
    pe.insert(QStringLiteral("TEMP"), env.path());
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(pe);
    child.start(
        QCoreApplication::applicationFilePath(), { QString::fromLatin1(HANDOVER_CHILD_ARG) });
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // The child returns 3 if the handover comes back to it, so 0 can only come from the handover's
    // own exit.
    QCOMPARE(child.exitCode(), 0);
    const QByteArray out = child.readAllStandardOutput();
    // The line is verb, parameters and show value as the hook prints them, with the resume
    // argument in front of the child's own argument.
    QVERIFY2(out.contains("runas|--jov-elevated-resume --handover-child|1"), out.constData());
    QVERIFY2(!out.contains("returned"), out.constData()); // nothing ran after the handover
    // Unlike after a refusal, the file stays: the elevated copy still has to load it.
    QVERIFY(read_all(env.state_file()).contains("\"build_id\": \"build-7\""));
}

// The child side of accepted_handover_ends_process_with_zero; it reports through its standard
// output and its exit code.
static int run_handover_child(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::set_shell_execute_hook(
        [](const std::wstring& v, const std::wstring& exe, const std::wstring& p, int show) {
            printf("%ls|%ls|%d\n", v.c_str(), p.c_str(), show);
            printf("exe=%ls\n", exe.c_str());
            // Output to a pipe is buffered, so it is flushed here, before the handover ends the
            // process.
            fflush(stdout);
            // ShellExecute reports success with a value above 32, so 42 stands for an accepted
            // prompt, as 5 stands for a refused one in the test above.
            return 42LL;
        });
    InstallerWizard w;
    fill_wizard(w);
    request_admin_elevation_for_install(w.state(), &w);
    // Reached only if the handover returned; both this word and the exit code 3 make the parent's
    // test fail.
    printf("returned\n");
    return 3;
}

// A main of its own instead of Qt's macro, because the child mode must be chosen before QTest
// parses the arguments, where it would reject the unknown option. It is also chosen before a
// QApplication exists, since the child creates its own and a process may have only one.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], HANDOVER_CHILD_ARG) == 0)
            return run_handover_child(argc, argv);
    }
    QApplication app(argc, argv);
    TestElevation t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_elevation.moc"

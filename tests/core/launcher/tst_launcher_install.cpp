/*
 * Checks how a piece of text is cleaned into an existing path, how that path is traced to an
 * install root and its archive, and how a bounded search below a folder finds an install that lies
 * further down. Each test, and each row of a table, builds real files in a fresh FakeLauncherDir,
 * calls the function under test and compares the answer with a path in native form. Optional
 * results are folded to plain strings first, so "nothing" is written as QString() throughout. The
 * process-wide state that tests change, the current folder and HOME, is put back inside the test
 * that changes it, so the tests do not depend on their order.
 */
#include "core/launcher/launcher_install.h"
#include "support/fake_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {

// Builds what a row describes below `dir`: install roots, and files (a name ending in "/" is a
// folder).
void make_layout(const FakeLauncherDir& dir, const QStringList& installs, const QStringList& files)
{
    // By default a failed QVERIFY returns from this helper only. The calling test is marked as
    // failed but still runs on with an incomplete layout, so the first failure reported is the one
    // to look at.
    for (const QString& rel : installs)
        QVERIFY(!dir.install(rel).root.isEmpty());
    for (const QString& rel : files) {
        if (rel.endsWith(QLatin1Char('/')))
            QVERIFY(!dir.folder(rel).isEmpty());
        else
            QVERIFY(!dir.file(rel, "x").isEmpty());
    }
}

// Null, not merely empty, is the mark for "nothing expected". A row that gave an empty but
// non-null string would be turned into a path below the temporary folder, so rows use a default
// QString() here.
QString expected_path(const FakeLauncherDir& dir, const QString& rel)
{
    return rel.isNull() ? QString() : native(dir.path(rel));
}

// Lets a single QCOMPARE cover both outcomes: std::nullopt becomes QString(), which equals the
// expected value of a "nothing" row, and on a mismatch Qt prints both strings.
QString or_empty(const std::optional<QString>& value)
{
    return value.value_or(QString());
}

// Points HOME at another folder for one test.
class HomeEnv {
public:
    // The old value is read in the initializer list, before the body overwrites the variable; the
    // destructor depends on that order. HOME belongs to the whole process, so keep the object in
    // the smallest scope that needs it.
    explicit HomeEnv(const QString& home)
        : _old(qgetenv("HOME"))
    {
        qputenv("HOME", home.toUtf8());
    }
    ~HomeEnv() { qputenv("HOME", _old); }

private:
    QByteArray _old;
};

// These two straddle the limit of the walk up. From d7 the ancestors are d6, d5, d4, d3, d2, d1
// and inst, which makes inst the seventh and last one tried. From d8 the seventh ancestor is d1,
// so inst is out of reach.
const QString SEVEN_DOWN = QStringLiteral("inst/d1/d2/d3/d4/d5/d6/d7");
const QString EIGHT_DOWN = QStringLiteral("inst/d1/d2/d3/d4/d5/d6/d7/d8");

} // namespace

// Qt Test pairs a slot with the one of the same name plus "_data" and calls the test once for each
// row, so the two names must stay in step. The QFETCH names and types in the test must match the
// addColumn calls in its table.
class TestLauncherInstall : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void name_tests_data();
    void name_tests();
    void install_root_test();
    void normalize_user_path_data();
    void normalize_user_path();
    void root_from_path_data();
    void root_from_path();
    void root_from_asar_and_exe();
    void path_from_registry_command_data();
    void path_from_registry_command();
    void nearby_search_depth_data();
    void nearby_search_depth();
    void nearby_search_pruned_names_data();
    void nearby_search_pruned_names();
    void nearby_search_symbolic_links_data();
    void nearby_search_symbolic_links();
    void nearby_search_walk_order();
    void nearby_search_visit_limit_data();
    void nearby_search_visit_limit();
    void nearby_search_passes_unlistable_folders();
    void try_find_app_asar_data();
    void try_find_app_asar();
};

// The whole name has to match, in any letter case and without trimming. "Uninstall RSI
// Launcher.exe" ends with the right name, so a test by suffix would wrongly take the uninstaller
// for the launcher.
void TestLauncherInstall::name_tests_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("is_exe");

    QTest::newRow("exact") << QStringLiteral("RSI Launcher.exe") << true;
    QTest::newRow("lower") << QStringLiteral("rsi launcher.exe") << true;
    QTest::newRow("upper") << QStringLiteral("RSI LAUNCHER.EXE") << true;
    QTest::newRow("no blank") << QStringLiteral("RSILauncher.exe") << false;
    QTest::newRow("other program") << QStringLiteral("Uninstall RSI Launcher.exe") << false;
    QTest::newRow("trailing blank") << QStringLiteral("RSI Launcher.exe ") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestLauncherInstall::name_tests()
{
    QFETCH(QString, name);
    QFETCH(bool, is_exe);
    QCOMPARE(is_rsi_launcher_exe_name(name), is_exe);
    QCOMPARE(QString(RSI_LAUNCHER_EXE_NAME), QStringLiteral("RSI Launcher.exe"));
}

void TestLauncherInstall::install_root_test()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall inst = dir.install(QStringLiteral("inst"));
    QVERIFY(is_rsi_launcher_install_root(inst.root));
    QCOMPARE(or_empty(rsi_app_asar_from_root(inst.root)), native(inst.asar));
    QVERIFY(is_rsi_app_asar_path(inst.asar));

    // The archive test goes by the last component in any case, and wants a file.
    const QString upper = dir.file(QStringLiteral("x/APP.Asar"), "a");
    QVERIFY(is_rsi_app_asar_path(upper));
    QVERIFY(!is_rsi_app_asar_path(dir.folder(QStringLiteral("y/app.asar"))));
    QVERIFY(!is_rsi_app_asar_path(dir.path(QStringLiteral("missing/app.asar"))));
    QVERIFY(!is_rsi_app_asar_path(dir.file(QStringLiteral("x/app.asar.bak"), "a")));

    // Both files must be files.
    dir.file(QStringLiteral("half/RSI Launcher.exe"), "x");
    // The "half" folder is tested in two states: first with no archive at all, then with a folder
    // named app.asar in its place. The second state fails only if the code asks for a file; a
    // plain existence test would accept it.
    QVERIFY(!is_rsi_launcher_install_root(dir.path(QStringLiteral("half"))));
    QVERIFY(!rsi_app_asar_from_root(dir.path(QStringLiteral("half"))));
    dir.folder(QStringLiteral("half/resources/app.asar"));
    QVERIFY(!is_rsi_launcher_install_root(dir.path(QStringLiteral("half"))));
    QVERIFY(!rsi_app_asar_from_root(dir.path(QStringLiteral("half"))));
    // The mirror case: the archive is a real file, but the executable's name belongs to a folder.
    dir.folder(QStringLiteral("dirs/RSI Launcher.exe"));
    dir.file(QStringLiteral("dirs/resources/app.asar"), "x");
    QVERIFY(!is_rsi_launcher_install_root(dir.path(QStringLiteral("dirs"))));
    QVERIFY(!is_rsi_launcher_install_root(inst.exe));
    QVERIFY(!is_rsi_launcher_install_root(QString()));
}

void TestLauncherInstall::normalize_user_path_data()
{
    // The row's prefix and suffix are put directly around a real path, and "found" says whether
    // the cleaned text still names it. The cleaning order behind the rows is: trim blanks, strip
    // double quotes from both ends, then strip apostrophes from both ends.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("found");

    QTest::newRow("bare") << QString() << QString() << true;
    QTest::newRow("blanks") << QStringLiteral("  \t") << QStringLiteral(" \n") << true;
    QTest::newRow("double quotes") << QStringLiteral("\"") << QStringLiteral("\"") << true;
    QTest::newRow("blanks and double quotes")
        << QStringLiteral("  \"") << QStringLiteral("\" ") << true;
    QTest::newRow("apostrophes") << QStringLiteral("'") << QStringLiteral("'") << true;
    // Quotes are stripped as a run and need not balance: two in front and one behind all go.
    // Removing one matching pair would leave a quote in front of the path here.
    QTest::newRow("several quotes") << QStringLiteral("\"\"") << QStringLiteral("\"") << true;
    // This nesting works because each layer is exposed when its step comes: the blanks go first,
    // then the double quotes, then the apostrophes. With the two kinds of quotes swapped, the
    // double quotes are still covered when their step runs and stay in the path, so nothing is
    // found.
    QTest::newRow("apostrophes inside double quotes")
        << QStringLiteral(" \"'") << QStringLiteral("'\" ") << true;
    QTest::newRow("one-sided quote") << QStringLiteral("\"") << QString() << true;
    // Double quotes go before apostrophes, so these stay.
    QTest::newRow("double quotes inside apostrophes")
        << QStringLiteral("'\"") << QStringLiteral("\"'") << false;
    // Blanks are removed only once, before the quotes.
    QTest::newRow("blanks inside quotes")
        << QStringLiteral("\" ") << QStringLiteral(" \"") << false;
}

void TestLauncherInstall::normalize_user_path()
{
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QFETCH(bool, found);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall inst = dir.install(QStringLiteral("Games/RSI Launcher"));
    // The same decorated text goes through three functions, which must clean it alike. The
    // executable as target also shows the difference between them: normalize_user_path keeps the
    // file's own path, rsi_launcher_root_from_path answers with its folder, and try_find_app_asar
    // with the archive.
    for (const QString& target : { inst.root, inst.exe }) {
        const QString text = prefix + native(target) + suffix;
        QCOMPARE(or_empty(jov::normalize_user_path(text)), found ? native(target) : QString());
        QCOMPARE(
            or_empty(rsi_launcher_root_from_path(text)), found ? native(inst.root) : QString());
        const auto match = jov::try_find_app_asar(text);
        QCOMPARE(match ? match->asar_path : QString(), found ? native(inst.asar) : QString());
    }
    // Only the "bare" row has both parts empty and goes on. The checks below do not use the prefix
    // or suffix, so running them for every row would only repeat them.
    if (!prefix.isEmpty() || !suffix.isEmpty())
        return;

    // Resolved: parent components and links go, relative paths are made absolute.
    QCOMPARE(or_empty(jov::normalize_user_path(
                 inst.root + QStringLiteral("/resources/../resources/app.asar"))),
        native(inst.asar));
#ifndef Q_OS_WIN // Qt's link on Windows is a shortcut file, no folder to go through
    QVERIFY(QFile::link(inst.root, dir.path(QStringLiteral("link"))));
    QCOMPARE(or_empty(jov::normalize_user_path(dir.path(QStringLiteral("link/RSI Launcher.exe")))),
        native(inst.exe));
#endif
    // The current folder is process-wide. The relative path is therefore resolved while "Games" is
    // current, the old folder is put back, and only then is the result compared: a failing
    // QCOMPARE returns at once and would leave later tests in a temporary folder.
    const QString old_cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path(QStringLiteral("Games"))));
    const auto relative = jov::normalize_user_path(QStringLiteral("RSI Launcher/resources"));
    QVERIFY(QDir::setCurrent(old_cwd));
    QCOMPARE(or_empty(relative), native(inst.resources));

    // A leading tilde is the home folder (on Windows Qt takes it from the user's profile, which
    // a test cannot move).
#ifndef Q_OS_WIN
    {
        // The extra block ends the life of this object, and with it the changed HOME, before the
        // remaining checks run. An early return from a failed check restores it as well.
        const HomeEnv home(dir.path(QStringLiteral("Games")));
        // The tilde stands behind a blank and a quote, so this passes only if the text is cleaned
        // before the tilde is looked for.
        QCOMPARE(or_empty(jov::normalize_user_path(QStringLiteral(" \"~/RSI Launcher\" "))),
            native(inst.root));
        QCOMPARE(or_empty(jov::normalize_user_path(QStringLiteral("~"))),
            native(dir.path(QStringLiteral("Games"))));
        // A tilde followed by a name is not taken as the home folder. Were it replaced by HOME
        // alone, the text could lead to the install below "Games".
        QVERIFY(!jov::normalize_user_path(QStringLiteral("~nobody-here/RSI Launcher")));
    }
#endif

    // Nothing for what does not exist or is empty.
    QVERIFY(!jov::normalize_user_path(dir.path(QStringLiteral("missing"))));
    QVERIFY(!jov::normalize_user_path(QString()));
    QVERIFY(!jov::normalize_user_path(QStringLiteral("   ")));
    // These texts become empty only during the cleaning, the second one only after both quote
    // steps. The test for emptiness must therefore come after them, or an empty path could end up
    // as the current folder.
    QVERIFY(!jov::normalize_user_path(QStringLiteral(" \"\" ")));
    QVERIFY(!jov::normalize_user_path(QStringLiteral("\"''\"")));
#ifndef Q_OS_WIN // a shortcut file there, which exists
    // The link itself exists but its target does not, and it is the target that counts.
    QVERIFY(QFile::link(dir.path(QStringLiteral("missing")), dir.path(QStringLiteral("dangling"))));
    QVERIFY(!jov::normalize_user_path(dir.path(QStringLiteral("dangling"))));
#endif
}

void TestLauncherInstall::root_from_path_data()
{
    // Each row lists installs and extra files to create, the path to start from and the root
    // expected, all relative to the temporary folder. The groups follow the rules in turn: direct
    // hits, fixed candidate locations below a folder, the walk up through the ancestors, and
    // inputs that lead nowhere.
    QTest::addColumn<QStringList>("installs");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("root"); // null: nothing

    const QStringList inst { QStringLiteral("inst") };
    const QStringList none;
    const QString nothing;

    QTest::newRow("archive") << inst << none << QStringLiteral("inst/resources/app.asar")
                             << QStringLiteral("inst");
    QTest::newRow("executable") << inst << none << QStringLiteral("inst/RSI Launcher.exe")
                                << QStringLiteral("inst");
    QTest::newRow("install folder")
        << inst << none << QStringLiteral("inst") << QStringLiteral("inst");
    QTest::newRow("other file in the install folder")
        << inst << QStringList { QStringLiteral("inst/readme.txt") }
        << QStringLiteral("inst/readme.txt") << QStringLiteral("inst");
    QTest::newRow("resources folder")
        << inst << none << QStringLiteral("inst/resources") << QStringLiteral("inst");
    // dir.install has already made app.asar in the same folder. Where names are case-sensitive,
    // the input is a second file next to it, and it has to be recognized by its name in any letter
    // case.
    QTest::newRow("archive in another letter case")
        << inst << QStringList { QStringLiteral("inst/resources/APP.ASAR") }
        << QStringLiteral("inst/resources/APP.ASAR") << QStringLiteral("inst");
    QTest::newRow("executable in another letter case")
        << inst << QStringList { QStringLiteral("inst/rsi launcher.EXE") }
        << QStringLiteral("inst/rsi launcher.EXE") << QStringLiteral("inst");

    // Candidate locations below the folder (or below a file's folder).
    QTest::newRow("candidate RSI Launcher")
        << QStringList { QStringLiteral("base/RSI Launcher") } << none << QStringLiteral("base")
        << QStringLiteral("base/RSI Launcher");
    QTest::newRow("candidate Roberts Space Industries")
        << QStringList { QStringLiteral("base/Roberts Space Industries/RSI Launcher") } << none
        << QStringLiteral("base") << QStringLiteral("base/Roberts Space Industries/RSI Launcher");
    QTest::newRow("candidate launcher")
        << QStringList { QStringLiteral("base/launcher") } << none << QStringLiteral("base")
        << QStringLiteral("base/launcher");
    QTest::newRow("candidate Launcher")
        << QStringList { QStringLiteral("base/Launcher") } << none << QStringLiteral("base")
        << QStringLiteral("base/Launcher");
    QTest::newRow("candidate from a file in the base folder")
        << QStringList { QStringLiteral("base/Roberts Space Industries/RSI Launcher") }
        << QStringList { QStringLiteral("base/setup.log") } << QStringLiteral("base/setup.log")
        << QStringLiteral("base/Roberts Space Industries/RSI Launcher");
    // All three installs are valid, and they are created in the reverse of the expected priority,
    // so neither creation order nor mere existence explains the answer. The next row drops the
    // first choice to pin down the second one.
    QTest::newRow("candidates in order")
        << QStringList { QStringLiteral("base/launcher"),
               QStringLiteral("base/Roberts Space Industries/RSI Launcher"),
               QStringLiteral("base/RSI Launcher") }
        << none << QStringLiteral("base") << QStringLiteral("base/RSI Launcher");
    QTest::newRow("candidate Roberts before launcher")
        << QStringList { QStringLiteral("base/launcher"),
               QStringLiteral("base/Roberts Space Industries/RSI Launcher") }
        << none << QStringLiteral("base")
        << QStringLiteral("base/Roberts Space Industries/RSI Launcher");
    // Both required names exist, but the executable lies in "resources" instead of beside it. The
    // candidate's parts must be in their proper places, not just somewhere below it.
    QTest::newRow("candidate without its executable")
        << none
        << QStringList { QStringLiteral("base/RSI Launcher/resources/app.asar"),
               QStringLiteral("base/RSI Launcher/resources/RSI Launcher.exe") }
        << QStringLiteral("base") << nothing;
    QTest::newRow("not a candidate location")
        << QStringList { QStringLiteral("base/Games/RSI Launcher") } << none
        << QStringLiteral("base") << nothing;

    // The walk up: the start folder and seven ancestors.
    QTest::newRow("walk: file 7 levels down")
        << inst << QStringList { SEVEN_DOWN + QStringLiteral("/notes.txt") }
        << SEVEN_DOWN + QStringLiteral("/notes.txt") << QStringLiteral("inst");
    QTest::newRow("walk: file 8 levels down")
        << inst << QStringList { EIGHT_DOWN + QStringLiteral("/notes.txt") }
        << EIGHT_DOWN + QStringLiteral("/notes.txt") << nothing;
    QTest::newRow("walk: folder 7 levels down")
        << inst << QStringList { SEVEN_DOWN + QLatin1Char('/') } << SEVEN_DOWN
        << QStringLiteral("inst");
    QTest::newRow("walk: folder 8 levels down")
        << inst << QStringList { EIGHT_DOWN + QLatin1Char('/') } << EIGHT_DOWN << nothing;
    // Going up from c, the folders are c, b and then inner, which is a root and ends the walk. The
    // outer install is valid too but lies further up, so it must not win.
    QTest::newRow("walk: nearest root first")
        << QStringList { QStringLiteral("outer"), QStringLiteral("outer/a/inner") }
        << QStringList { QStringLiteral("outer/a/inner/b/c/") }
        << QStringLiteral("outer/a/inner/b/c") << QStringLiteral("outer/a/inner");
    // The general walk up accepts this, since the parent of "other" is a root. The stricter
    // rsi_launcher_root_from_asar refuses the same layout in root_from_asar_and_exe; keep the two
    // rules apart.
    QTest::newRow("archive outside a resources folder")
        << inst << QStringList { QStringLiteral("inst/other/app.asar") }
        << QStringLiteral("inst/other/app.asar") << QStringLiteral("inst");

    // Not an install.
    QTest::newRow("lone archive") << none << QStringList { QStringLiteral("x/resources/app.asar") }
                                  << QStringLiteral("x/resources/app.asar") << nothing;
    QTest::newRow("lone executable") << none << QStringList { QStringLiteral("x/RSI Launcher.exe") }
                                     << QStringLiteral("x/RSI Launcher.exe") << nothing;
    // The folder above is a perfectly good install, yet nothing is returned: the input itself must
    // exist before any ancestor is considered.
    QTest::newRow("missing path") << inst << none << QStringLiteral("inst/missing") << nothing;
    QTest::newRow("install below is not searched")
        << QStringList { QStringLiteral("x/deep/inst") } << none << QStringLiteral("x") << nothing;
}

void TestLauncherInstall::root_from_path()
{
    QFETCH(QStringList, installs);
    QFETCH(QStringList, files);
    QFETCH(QString, input);
    QFETCH(QString, root);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    make_layout(dir, installs, files);
    const QString found = or_empty(rsi_launcher_root_from_path(native(dir.path(input))));
#ifdef Q_OS_WIN
    // Names differing in case only are one folder there; the first candidate spelling names it.
    QCOMPARE(found.toLower(), expected_path(dir, root).toLower());
#else
    QCOMPARE(found, expected_path(dir, root));
#endif
}

// Unlike rsi_launcher_root_from_path, these two functions do not search. Each accepts one kind of
// file at one fixed place relative to the root, and the root must still hold both required files.
void TestLauncherInstall::root_from_asar_and_exe()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall inst = dir.install(QStringLiteral("inst"));
    QCOMPARE(or_empty(rsi_launcher_root_from_asar(inst.asar)), native(inst.root));
    QCOMPARE(or_empty(rsi_launcher_root_from_exe(inst.exe)), native(inst.root));
    QCOMPARE(or_empty(rsi_launcher_root_from_asar(native(inst.asar))), native(inst.root));

    // Each wants its own kind of file.
    QVERIFY(!rsi_launcher_root_from_asar(inst.exe));
    QVERIFY(!rsi_launcher_root_from_exe(inst.asar));
    QVERIFY(!rsi_launcher_root_from_exe(inst.root));
    // An archive must lie in a folder named "resources" (any case) right below the root.
    const QString other = dir.file(QStringLiteral("inst/other/app.asar"), "x");
    // Both archives lie inside a valid install. The first has a parent with another name; the
    // second has "resources" as its grandparent, one level too far up.
    QVERIFY(!rsi_launcher_root_from_asar(other));
    const QString nested = dir.file(QStringLiteral("inst/resources/x/app.asar"), "x");
    QVERIFY(!rsi_launcher_root_from_asar(nested));
    // A folder above with a root-like name but no executable.
    dir.file(QStringLiteral("noexe/resources/app.asar"), "x");
    QVERIFY(!rsi_launcher_root_from_asar(dir.path(QStringLiteral("noexe/resources/app.asar"))));
    const QString stray_exe = dir.file(QStringLiteral("stray/RSI Launcher.exe"), "x");
    QVERIFY(!rsi_launcher_root_from_exe(stray_exe));
    QVERIFY(!rsi_launcher_root_from_exe(QString()));
    QVERIFY(!rsi_launcher_root_from_asar(QString()));
}

void TestLauncherInstall::path_from_registry_command_data()
{
    // The placeholders are filled in by the test, since the temporary folder's path is not known
    // when the table is built. Every substituted path contains blanks, which is what makes the
    // unquoted rows hard.
    QTest::addColumn<QString>("value"); // %R: install root, %E: its exe, %U: its uninstaller
    QTest::addColumn<QString>("path"); // R, E, U or empty for nothing

    QTest::newRow("folder") << QStringLiteral("%R") << QStringLiteral("R");
    QTest::newRow("folder with separator") << QStringLiteral("%R/") << QStringLiteral("R");
    QTest::newRow("quoted folder") << QStringLiteral(" \"%R\" ") << QStringLiteral("R");
    QTest::newRow("program") << QStringLiteral("%E") << QStringLiteral("E");
    QTest::newRow("quoted program") << QStringLiteral("\"%E\"") << QStringLiteral("E");
    QTest::newRow("blanks around quotes") << QStringLiteral("\t \"%E\"  ") << QStringLiteral("E");
    QTest::newRow("icon index") << QStringLiteral("%E,0") << QStringLiteral("E");
    // The icon index may have a blank and a minus sign in front of its digits. By contrast, ",x"
    // in the last row is no index, so it stays part of the path, and no such file exists.
    QTest::newRow("negative icon index") << QStringLiteral("%E, -101") << QStringLiteral("E");
    QTest::newRow("quoted icon index") << QStringLiteral("\"%E\",0") << QStringLiteral("E");
    QTest::newRow("quoted program with arguments")
        << QStringLiteral("\"%U\" /currentuser /S") << QStringLiteral("U");
    // Stripping the quotes at both ends would leave the program and its argument joined by the
    // inner quotes. The path has to be taken from the first quoted part alone.
    QTest::newRow("quoted program with quoted argument")
        << QStringLiteral("\"%U\" \"/D=%R\"") << QStringLiteral("U");
    // Without quotes, the first blank is no place to cut: it falls inside "Program Files". The
    // program's end has to be found in some way that allows for blanks in its path.
    QTest::newRow("program with arguments")
        << QStringLiteral("%U /currentuser /S") << QStringLiteral("U");
    QTest::newRow("program with arguments and extra blanks")
        << QStringLiteral("  %U   /S  ") << QStringLiteral("U");
    // The install folder in front of gone.exe does exist, but the answer must not fall back to it.
    // The next row makes a related point: arguments may follow a program, not a folder, so "%R
    // --all" gives nothing although %R alone is accepted.
    QTest::newRow("missing program with arguments")
        << QStringLiteral("%R/gone.exe /S") << QString();
    QTest::newRow("folder with arguments") << QStringLiteral("%R --all") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks") << QStringLiteral("   ") << QString();
    QTest::newRow("quotes only") << QStringLiteral(" \"\" ") << QString();
    QTest::newRow("a comma that is no icon index") << QStringLiteral("%E,x") << QString();
}

void TestLauncherInstall::path_from_registry_command()
{
    QFETCH(QString, value);
    QFETCH(QString, path);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    // Blanks in every folder name, as in "Program Files".
    const FakeInstall inst
        = dir.install(QStringLiteral("Program Files/Roberts Space Industries/RSI Launcher"));
    const QString uninstaller = dir.file(
        QStringLiteral(
            "Program Files/Roberts Space Industries/RSI Launcher/Uninstall RSI Launcher.exe"),
        "x");
    // QFETCH made a local copy of the row's value, so replacing in place does not alter the table.
    value.replace(QStringLiteral("%R"), native(inst.root))
        .replace(QStringLiteral("%E"), native(inst.exe))
        .replace(QStringLiteral("%U"), native(uninstaller));
    const QString expected = path == QStringLiteral("R") ? native(inst.root)
        : path == QStringLiteral("E")                    ? native(inst.exe)
        : path == QStringLiteral("U")                    ? native(uninstaller)
                                                         : QString();

    const auto found = jov::path_from_registry_command(value);
    QCOMPARE(or_empty(found), expected);
    // What the value names leads to the install by the one recognition rule.
    if (found)
        QCOMPARE(or_empty(rsi_launcher_root_from_path(*found)), native(inst.root));
}

void TestLauncherInstall::nearby_search_depth_data()
{
    // What the depth limit measures is the "resources" folder, one level below the root. With the
    // root at level 5 it is at level 6 and is found by default; with the root at level 6 it is at
    // level 7 and is not.
    QTest::addColumn<int>("levels"); // install root this many levels below the start
    QTest::addColumn<bool>("from_file"); // start from a file in the start folder
    QTest::addColumn<bool>("found");

    QTest::newRow("root is the start") << 0 << false << true;
    QTest::newRow("1 level") << 1 << false << true;
    QTest::newRow("5 levels") << 5 << false << true;
    QTest::newRow("5 levels from a file") << 5 << true << true;
    QTest::newRow("6 levels") << 6 << false << false;
    QTest::newRow("6 levels from a file") << 6 << true << false;
}

void TestLauncherInstall::nearby_search_depth()
{
    QFETCH(int, levels);
    QFETCH(bool, from_file);
    QFETCH(bool, found);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString start = dir.folder(QStringLiteral("start"));
    const QString root = make_folder_chain(start, levels, QStringLiteral("level"));
    const FakeInstall inst = make_fake_install(root);
    QVERIFY(!inst.root.isEmpty());
    const QString input = from_file ? dir.file(QStringLiteral("start/notes.txt"), "x") : start;

    QCOMPARE(or_empty(search_app_asar_near(input)), found ? native(inst.asar) : QString());
    // Deeper limits reach further.
    QCOMPARE(or_empty(search_app_asar_near(input, levels + 1)), native(inst.asar));
}

void TestLauncherInstall::nearby_search_pruned_names_data()
{
    // The names are compared whole and in any letter case, at every depth, which is why
    // "windows.old" and "node_modules2" are entered. The rule applies to the install root as well:
    // one that is itself called "windows" is skipped when met from above.
    QTest::addColumn<QString>("install"); // relative to the start folder
    QTest::addColumn<bool>("found");

    QTest::newRow(".git") << QStringLiteral(".git/inst") << false;
    QTest::newRow(".GIT") << QStringLiteral(".GIT/inst") << false;
    QTest::newRow("$Recycle.Bin") << QStringLiteral("$Recycle.Bin/inst") << false;
    QTest::newRow("$RECYCLE.BIN") << QStringLiteral("$RECYCLE.BIN/S-1-5-21/inst") << false;
    QTest::newRow("System Volume Information")
        << QStringLiteral("System Volume Information/inst") << false;
    QTest::newRow("Windows") << QStringLiteral("Windows/inst") << false;
    QTest::newRow("wINDOWS deeper") << QStringLiteral("a/b/wINDOWS/inst") << false;
    QTest::newRow("Node_Modules deeper") << QStringLiteral("a/Node_Modules/inst") << false;
    QTest::newRow("node_modules") << QStringLiteral("node_modules/inst") << false;
    QTest::newRow("install root named like a pruned folder")
        << QStringLiteral("a/windows") << false;
    QTest::newRow("similar names are entered: windows.old")
        << QStringLiteral("windows.old/inst") << true;
    QTest::newRow("similar names are entered: git") << QStringLiteral("git/inst") << true;
    QTest::newRow("similar names are entered: node_modules2")
        << QStringLiteral("a/node_modules2/inst") << true;
}

void TestLauncherInstall::nearby_search_pruned_names()
{
    QFETCH(QString, install);
    QFETCH(bool, found);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const FakeInstall inst = dir.install(QStringLiteral("start/") + install);
    QVERIFY(!inst.root.isEmpty());
    QCOMPARE(or_empty(search_app_asar_near(dir.path(QStringLiteral("start")))),
        found ? native(inst.asar) : QString());
    // A pruned name is only about sub-folders: the search may start inside one.
    QCOMPARE(or_empty(search_app_asar_near(inst.root)), native(inst.asar));
}

void TestLauncherInstall::nearby_search_symbolic_links_data()
{
    QTest::addColumn<QString>("link"); // relative to the start folder
    QTest::addColumn<QString>("target"); // relative to the temporary folder
    QTest::addColumn<QString>("install"); // relative to the temporary folder; empty for none
    QTest::addColumn<bool>("found");

    // Rows without an install show that the search comes to an end despite a loop and returns
    // nothing. In the row with an install beside the loop, the expected path is the direct one,
    // without the link in it.
    QTest::newRow("loop to the start, no install")
        << QStringLiteral("a/b/loop") << QStringLiteral("start") << QString() << false;
    QTest::newRow("loop to the parent, no install")
        << QStringLiteral("a/up") << QStringLiteral("start/a") << QString() << false;
    QTest::newRow("loop, install beside it") << QStringLiteral("a/loop") << QStringLiteral("start")
                                             << QStringLiteral("start/z/inst") << true;
    QTest::newRow("link to an install elsewhere")
        << QStringLiteral("a/elsewhere") << QStringLiteral("other") << QStringLiteral("other/inst")
        << false;
    // Even a link that points straight at a valid root is passed over, so an install reachable
    // only through a link is not reported.
    QTest::newRow("link to an install root")
        << QStringLiteral("inst") << QStringLiteral("other/inst") << QStringLiteral("other/inst")
        << false;
}

void TestLauncherInstall::nearby_search_symbolic_links()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, install);
    QFETCH(bool, found);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString start = dir.folder(QStringLiteral("start"));
    QString asar;
    if (!install.isEmpty())
        asar = dir.install(install).asar;
    const QString link_path = dir.path(QStringLiteral("start/") + link);
    // QFile::link does not create missing folders, so the link's parent is made first. The install
    // was built earlier, so a link to it refers to a complete one.
    QVERIFY(QDir().mkpath(QFileInfo(link_path).absolutePath()));
    QVERIFY(QFile::link(dir.folder(target), link_path));

    QCOMPARE(or_empty(search_app_asar_near(start)), found ? native(asar) : QString());
}

void TestLauncherInstall::nearby_search_walk_order()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString start = dir.folder(QStringLiteral("start"));
    dir.folder(QStringLiteral("start/p"));
    dir.folder(QStringLiteral("start/q"));
    // The file system decides in which order p and q are listed, so the order is read back and the
    // installs are placed accordingly. Fixed names would make the outcome depend on the machine.
    const QStringList order = listing_order(start);
    QCOMPARE(order.size(), 2);

    // Of several installs the nearest wins: the shallow one in the folder listed second over
    // the deeper one in the folder listed first.
    const FakeInstall deep
        = dir.install(QStringLiteral("start/") + order[0] + QStringLiteral("/a/b/c/inst"));
    const FakeInstall shallow
        = dir.install(QStringLiteral("start/") + order[1] + QStringLiteral("/inst"));
    QCOMPARE(or_empty(search_app_asar_near(start)), native(shallow.asar));
    const auto match = jov::try_find_app_asar(start);
    QVERIFY(match);
    QCOMPARE(match->asar_path, native(shallow.asar));
    QCOMPARE(match->label, QStringLiteral("searched nearby folders"));

    // Among equally deep ones the first in walk order wins.
    const FakeInstall twin
        = dir.install(QStringLiteral("start/") + order[0] + QStringLiteral("/inst"));
    QCOMPARE(or_empty(search_app_asar_near(start)), native(twin.asar));

    // A "resources" folder whose archive is not accepted is passed over.
    QVERIFY(QFile::remove(twin.exe));
    QVERIFY(QFile::remove(shallow.exe));
    QCOMPARE(or_empty(search_app_asar_near(start)), native(deep.asar));
}

void TestLauncherInstall::nearby_search_visit_limit_data()
{
    QTest::addColumn<int>("fillers"); // empty folders walked before the install
    QTest::addColumn<int>("filler_depth"); // depth of those folders
    QTest::addColumn<int>("max_dirs"); // 0: the default
    QTest::addColumn<bool>("found");

    // Visited up to the match: start, first folder, the chain to the fillers, the fillers,
    // second folder, install root, resources.
    QTest::newRow("default limit reached exactly") << 3995 << 2 << 0 << true;
    QTest::newRow("default limit passed") << 3996 << 2 << 0 << false;
    QTest::newRow("small limit reached exactly") << 10 << 2 << 15 << true;
    QTest::newRow("small limit passed") << 10 << 2 << 14 << false;
    // Folders past the depth limit are not entered but still count.
    QTest::newRow("deep fillers count") << 10 << 7 << 20 << true;
    QTest::newRow("deep fillers count, passed") << 10 << 7 << 19 << false;
}

void TestLauncherInstall::nearby_search_visit_limit()
{
    QFETCH(int, fillers);
    QFETCH(int, filler_depth);
    QFETCH(int, max_dirs);
    QFETCH(bool, found);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString start = dir.folder(QStringLiteral("start"));
    dir.folder(QStringLiteral("start/p"));
    dir.folder(QStringLiteral("start/q"));
    const QStringList order = listing_order(start);
    QCOMPARE(order.size(), 2);
    // The first folder is at depth 1 and the fillers go one below the chain's end, hence the minus
    // 2. Depth 2 means no extra folder and depth 7 means five; a depth below 2 has no meaning
    // here.
    const QString chain = make_folder_chain(start + QLatin1Char('/') + order[0], filler_depth - 2);
    QVERIFY(make_empty_folders(chain, fillers));
    const FakeInstall inst
        = dir.install(QStringLiteral("start/") + order[1] + QStringLiteral("/inst"));

    // The default rows leave the argument out, so they fail if the default limit itself changes.
    // The other rows must pass a depth to get at the third parameter, and 6 keeps the reach the
    // depth test expects by default.
    const auto result
        = max_dirs == 0 ? search_app_asar_near(start) : search_app_asar_near(start, 6, max_dirs);
    QCOMPARE(or_empty(result), found ? native(inst.asar) : QString());
}

void TestLauncherInstall::nearby_search_passes_unlistable_folders()
{
#ifdef Q_OS_WIN
    QSKIP("Qt's permissions cannot make a Windows folder unlistable");
#else
    if (geteuid() == 0)
        QSKIP("permissions do not keep the superuser from listing a folder");
#endif
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString start = dir.folder(QStringLiteral("start"));
    const QString closed = dir.folder(QStringLiteral("start/closed"));
    dir.install(QStringLiteral("start/closed/inst"));
    const FakeInstall open = dir.install(QStringLiteral("start/open/inst"));
    // The install inside has to be created before this, as nothing can be added once all
    // permissions are gone.
    QVERIFY(QFile::setPermissions(closed, QFileDevice::Permissions()));
    const auto result = search_app_asar_near(start);
    // Restored before the comparison, because a failing QCOMPARE returns at once and the temporary
    // folder could then not be emptied when it is removed.
    QFile::setPermissions(
        closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(or_empty(result), native(open.asar));
}

void TestLauncherInstall::try_find_app_asar_data()
{
    QTest::addColumn<QStringList>("installs");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("asar"); // null: nothing
    QTest::addColumn<QString>("label");

    const QString matched = QStringLiteral("matched RSI Launcher");
    const QString searched = QStringLiteral("searched nearby folders");
    const QStringList inst { QStringLiteral("inst") };
    // Three levels below "top" is neither a candidate location nor an ancestor, so only the nearby
    // search can reach this install. The label in each row tells which of the two ways gave the
    // answer.
    const QStringList deep { QStringLiteral("top/x/y/inst") };
    const QStringList none;

    QTest::newRow("install folder") << inst << none << QStringLiteral("inst")
                                    << QStringLiteral("inst/resources/app.asar") << matched;
    QTest::newRow("executable") << inst << none << QStringLiteral("inst/RSI Launcher.exe")
                                << QStringLiteral("inst/resources/app.asar") << matched;
    // The answer is the archive's standard path below the root that was found, not the spelling
    // that was passed in.
    QTest::newRow("archive in another letter case")
        << inst << QStringList { QStringLiteral("inst/resources/App.Asar") }
        << QStringLiteral("inst/resources/App.Asar") << QStringLiteral("inst/resources/app.asar")
        << matched;
    QTest::newRow("folder above, searched")
        << deep << none << QStringLiteral("top")
        << QStringLiteral("top/x/y/inst/resources/app.asar") << searched;
    QTest::newRow("file in the folder above, searched")
        << deep << QStringList { QStringLiteral("top/list.txt") } << QStringLiteral("top/list.txt")
        << QStringLiteral("top/x/y/inst/resources/app.asar") << searched;
    // A valid install lies below "top", and the row before finds it from list.txt in the same
    // folder. An input named like the launcher's executable is held to its own folder instead: if
    // that is no install root, no search follows.
    QTest::newRow("executable outside an install root")
        << deep << QStringList { QStringLiteral("top/RSI Launcher.exe") }
        << QStringLiteral("top/RSI Launcher.exe") << QString() << QString();
    QTest::newRow("nothing below") << none << QStringList { QStringLiteral("empty/") }
                                   << QStringLiteral("empty") << QString() << QString();
    QTest::newRow("missing path") << deep << none << QStringLiteral("top/missing") << QString()
                                  << QString();
    QTest::newRow("empty text") << deep << none << QString() << QString() << QString();
}

void TestLauncherInstall::try_find_app_asar()
{
    QFETCH(QStringList, installs);
    QFETCH(QStringList, files);
    QFETCH(QString, input);
    QFETCH(QString, asar);
    QFETCH(QString, label);

    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    make_layout(dir, installs, files);
    // A null input is passed on as empty text. Sent through dir.path it would become a path, and
    // the row would no longer test empty text.
    const auto match = jov::try_find_app_asar(input.isNull() ? QString() : native(dir.path(input)));
    QCOMPARE(match ? match->asar_path : QString(), expected_path(dir, asar));
    QCOMPARE(match ? match->label : QString(), label);
}

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class; without it the Q_OBJECT members have no definitions. The guiless main creates a
// QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLauncherInstall)
#include "tst_launcher_install.moc"

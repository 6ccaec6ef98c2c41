// The readers of the files in which Linux tools record Wine prefixes: tables of real-looking
// files, broken ones included.
#include "platform/wine/wine_sources.h"

#include <QTest>

using namespace jov::platform;

namespace {
using Optional = std::optional<std::string>;

// Writes an absent value as "<nothing>", so a reader that found nothing differs from one that
// found an empty value, and a failed comparison prints readable text. No expected value of a row
// may therefore be a real "<nothing>".
QString shown(const Optional& v)
{
    return v ? QString::fromStdString(*v) : QStringLiteral("<nothing>");
}

QStringList strings(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* s : list)
        out.append(QString::fromUtf8(s));
    return out;
}

// Turns the readers' vectors into the type of the expected columns, so QCOMPARE can compare them
// and name the first element that differs.
QStringList shown(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v)
        out.append(QString::fromStdString(s));
    return out;
}

// In a raw string the backslashes of \"Library\" reach the reader, which has to undo them. The
// numbered keys inside "apps" look like library entries but must yield no folder, and the // line
// must be skipped.
const char* const STEAM_LIBRARIES = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/player/.local/share/Steam"
		"label"		""
		"contentid"		"3074455447093227016"
		"totalsize"		"0"
		"apps"
		{
			"228980"		"372805127"
		}
	}
	// a second disk
	"1"
	{
		"path"		"/mnt/games/Steam \"Library\""
		"label"		"games"
		"apps"
		{
			"1245620"		"60429837449"
		}
	}
}
)";

// The text is escaped twice in the file, and once more for C++. Eight backslashes here are four in
// the file, two once the entry's string escapes are undone, and one after the Exec line is split.
// Four before a blank end as one escaped blank, which keeps "Start Menu" in a single argument.
const char* const WINE_DESKTOP
    = "[Desktop Entry]\n"
      "Name=RSI Launcher\n"
      "Exec=env WINEPREFIX=\"/home/player/Games/star-citizen\" wine "
      "C:\\\\\\\\ProgramData\\\\\\\\Microsoft\\\\\\\\Windows\\\\\\\\Start\\\\ "
      "Menu\\\\\\\\Programs\\\\\\\\Roberts\\\\ Space\\\\ "
      "Industries\\\\\\\\RSI\\\\ Launcher.lnk\n"
      "Type=Application\n"
      "StartupNotify=true\n"
      "Icon=E4B5_RSI Launcher.0\n"
      "StartupWMClass=rsi launcher.exe\n";
} // namespace

// Qt Test finds the tests as private slots. It calls the slot with the suffix _data first, then
// runs the test of the same name once for each row added there, so the two names must stay in
// step.
class TestWineSources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void winedir_conf_data();
    void winedir_conf();
    void helper_wine_path_data();
    void helper_wine_path();
    void steam_shortcuts();
    void steam_shortcut_ids();
    void broken_shortcuts_data();
    void broken_shortcuts();
    void proton_folder_data();
    void proton_folder();
    void proc_entries();
    void steam_libraries_data();
    void steam_libraries();
    void desktop_exec_data();
    void desktop_exec();
    void exec_split_data();
    void exec_split();
};

// The first line that isn't blank counts, trimmed at both ends but with its inner blanks kept. The
// path comes back as written: a leading tilde is not expanded.
void TestWineSources::winedir_conf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("helper's file")
        << QByteArray("/home/player/Games/star-citizen\n") << "/home/player/Games/star-citizen";
    QTest::newRow("blank lines, blanks, CRLF")
        << QByteArray("\r\n  \n\t/mnt/sc prefix \r\nsecond\n") << "/mnt/sc prefix";
    QTest::newRow("tilde kept") << QByteArray("~/Games/star-citizen") << "~/Games/star-citizen";
    // The slash also ends the last hex escape. A path starting with a hex digit would be swallowed
    // by \xBF and need a split literal.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF/opt/sc\n") << "/opt/sc";
    QTest::newRow("empty") << QByteArray() << "<nothing>";
    QTest::newRow("only blanks") << QByteArray(" \n\t\n") << "<nothing>";
}

void TestWineSources::winedir_conf()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QCOMPARE(shown(read_winedir_conf(text.toStdString())), expected);
}

// The script is read as text and not run, so a variable inside the value comes back unexpanded,
// while a command substitution gives no path at all.
void TestWineSources::helper_wine_path_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the helper's default: wine on PATH")
        << QByteArray("#!/usr/bin/env bash\nexport WINEPREFIX=\"$HOME/Games/star-citizen\"\n"
                      "export wine_path=\"$(command -v wine | xargs dirname)\"\n")
        << "<nothing>";
    QTest::newRow("a runner of the prefix")
        << QByteArray("export WINEPREFIX=\"/home/p/Games/star-citizen\"\n"
                      "# export wine_path=\"/path/to/custom/runner/bin\"\n"
                      "export wine_path=\"$WINEPREFIX/runners/lug-wine-tkg-10.1/bin\"\n")
        << "$WINEPREFIX/runners/lug-wine-tkg-10.1/bin";
    // The closing quote ends the value, so the blank inside it stays while the comment and the
    // carriage return behind it go.
    QTest::newRow("the last one counts, single quotes, CRLF")
        << QByteArray("wine_path='/opt/a/bin'\r\n  wine_path='/opt/b c/bin' # mine\r\n")
        << "/opt/b c/bin";
    QTest::newRow("bare value with comment")
        << QByteArray("wine_path=/opt/w/bin # x\n") << "/opt/w/bin";
    // The last assignment decides even when it yields nothing: falling back to /opt/w/bin would
    // report a runner that the script no longer uses.
    QTest::newRow("default after a runner")
        << QByteArray("wine_path=/opt/w/bin\nwine_path=`command -v wine`\n") << "<nothing>";
    QTest::newRow("unterminated quote") << QByteArray("wine_path=\"/opt/w/bin\n") << "<nothing>";
    // The variable's name has to match as a whole; a search for "wine_path=" anywhere in the line
    // would wrongly find /x.
    QTest::newRow("another variable") << QByteArray("my_wine_path=/x\n") << "<nothing>";
    QTest::newRow("empty") << QByteArray() << "<nothing>";
}

void TestWineSources::helper_wine_path()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, expected);
    QCOMPARE(shown(read_helper_wine_path(script.toStdString())), expected);
}

namespace {
// Binary KeyValues pieces, as Steam writes them.
QByteArray vdf_string(const QByteArray& key, const QByteArray& value)
{
    // The byte 1 marks a string field. The terminators are added as char, because appending the
    // literal "\0" as a C string would add nothing.
    return '\x01' + key + '\0' + value + '\0';
}
// The byte 2 marks a 32-bit number, stored lowest byte first whatever the host's byte order:
// 3123456789 is 0xBA2C2B15 and becomes 15 2B 2C BA.
QByteArray vdf_int(const QByteArray& key, quint32 value)
{
    QByteArray out = '\x02' + key + '\0';
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}
QByteArray vdf_file(const QList<QByteArray>& shortcuts)
{
    // The QByteArray around the name is needed: a char plus a plain literal would be pointer
    // arithmetic, not joining.
    QByteArray out = '\x00' + QByteArray("shortcuts") + '\0';
    // Each shortcut is a map keyed by its index as text, opened by the byte 0 and closed by the
    // byte 8.
    for (qsizetype i = 0; i < shortcuts.size(); ++i)
        out += '\x00' + QByteArray::number(i) + '\0' + shortcuts[i] + '\x08';
    // One end byte closes the "shortcuts" map, the other the top level of the file.
    return out + "\x08\x08";
}
// Besides the wanted fields it holds ones the reader must step over. LastPlayTime has a value of
// eight bytes, all equal to the mark of a string field, so a wrong width would derail the parse;
// the nested "tags" map has an end byte of its own that must not close the shortcut. The length 14
// counts the type byte, twelve letters and the NUL, which a plain literal would lose.
const QByteArray RSI_SHORTCUT = vdf_int("appid", 3123456789u)
    + vdf_string("AppName", "RSI Launcher")
    + vdf_string("Exe", "\"/home/p/Games/sc/drive_c/Program Files/RSI Launcher.exe\"")
    + vdf_string("StartDir", "\"/home/p/Games/sc/drive_c/Program Files/\"") + vdf_string("icon", "")
    + vdf_int("IsHidden", 0) + QByteArray("\x07LastPlayTime\0", 14) + QByteArray(8, '\x01') + '\x00'
    + QByteArray("tags") + '\0' + vdf_string("0", "favorite") + '\x08';
} // namespace

void TestWineSources::steam_shortcuts()
{
    // Older entries spell the keys in lower case and have no appid, which must come back as absent
    // rather than as 0.
    const QByteArray old_style = vdf_string("appname", "Old")
        + vdf_string("exe", "\"/home/player/Games/RSI Launcher/RSI Launcher.exe\"");
    const std::vector<SteamShortcut> found
        = read_steam_shortcuts(vdf_file({ RSI_SHORTCUT, old_style }).toStdString());
    // QCOMPARE leaves the function when it fails, so the indexing below is not reached with too
    // few entries.
    QCOMPARE(found.size(), std::size_t(2));
    QCOMPARE(found[0].appid, std::optional<std::uint32_t>(3123456789u));
    QCOMPARE(found[0].app_name, std::string("RSI Launcher"));
    QCOMPARE(unquoted_shortcut_path(found[0].exe),
        std::string("/home/p/Games/sc/drive_c/Program Files/RSI Launcher.exe"));
    QCOMPARE(unquoted_shortcut_path(found[0].start_dir),
        std::string("/home/p/Games/sc/drive_c/Program Files/"));
    QCOMPARE(found[1].appid, std::nullopt);
    QCOMPARE(found[1].app_name, std::string("Old"));
}

void TestWineSources::steam_shortcut_ids()
{
    SteamShortcut own;
    own.appid = 3123456789u;
    QCOMPARE(steam_shortcut_appid(own), 3123456789u);
    // The widening comes before the shift, as shifting a 32-bit value by 32 is undefined. The id
    // fills the upper half and the constant the lower.
    QCOMPARE(steam_shortcut_game_id(3123456789u), (quint64(3123456789u) << 32) | 0x02000000u);
    // Without an id of its own: the CRC-32 of the quoted target and the name, high bit set
    // (the reference value is zlib's crc32 of the same bytes).
    SteamShortcut derived;
    // The quotes are part of the bytes the checksum covers; without them the derived id would be
    // another one.
    derived.exe = "\"/home/player/Games/RSI Launcher/RSI Launcher.exe\"";
    derived.app_name = "RSI Launcher";
    QCOMPARE(steam_shortcut_appid(derived), 4271692935u);
    QCOMPARE(
        steam_shortcut_game_id(steam_shortcut_appid(derived)), quint64(18346781454412808192ull));
}

// A shortcut counts once its own end byte has been read. Damage after that keeps it, damage before
// it drops it, even if some of its fields were complete.
void TestWineSources::broken_shortcuts_data()
{
    QTest::addColumn<QByteArray>("vdf");
    QTest::addColumn<int>("count");
    const QByteArray whole = vdf_file({ RSI_SHORTCUT });
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("text VDF") << QByteArray("\"shortcuts\"\n{\n}\n") << 0;
    // The explicit length is needed because the data begins with a NUL, at which a plain literal
    // would end.
    QTest::newRow("other top map") << QByteArray("\x00other\x00\x08\x08", 9) << 0;
    // Forty bytes reach into the AppName value, after "RSI La", so the appid before it is whole
    // and the shortcut is still dropped.
    QTest::newRow("cut in the middle of a shortcut") << whole.left(40) << 0;
    // Only the two closing bytes of the file go; the shortcut's own end byte is still there.
    QTest::newRow("cut before the file's end") << whole.left(whole.size() - 2) << 1;
    // The length of an unknown type's value can't be told, so the reader has no way to step over
    // it to the next field.
    QTest::newRow("unknown field type")
        << vdf_file({ vdf_string("AppName", "x") + QByteArray("\x05odd\0", 5) }) << 0;
    QTest::newRow("no terminating NUL") << QByteArray("\x00shortcuts", 10) << 0;
}

void TestWineSources::broken_shortcuts()
{
    QFETCH(QByteArray, vdf);
    QFETCH(int, count);
    QCOMPARE(int(read_steam_shortcuts(vdf.toStdString()).size()), count);
}

// The version line and blank lines are passed over, and an absolute path is cut before its "files"
// or "dist" folder: ".../Proton 9.0/files/share/fonts/" gives ".../Proton 9.0".
void TestWineSources::proton_folder_data()
{
    QTest::addColumn<QByteArray>("config_info");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Proton 9") << QByteArray(
        "9.0-203\n/home/p/.steam/steam/steamapps/common/Proton 9.0/files/share/fonts/\n"
        "/home/p/.steam/steam/steamapps/common/Proton 9.0/files/lib/\n")
                              << "/home/p/.steam/steam/steamapps/common/Proton 9.0";
    QTest::newRow("older, dist") << QByteArray(
        "5.0-10\n/mnt/lib/steamapps/common/Proton 5.0/dist/share/fonts/\n")
                                 << "/mnt/lib/steamapps/common/Proton 5.0";
    QTest::newRow("GE in compatibilitytools.d") << QByteArray(
        "GE-Proton9-20\n\n/home/p/.steam/root/compatibilitytools.d/GE-Proton9-20/files/share/fonts/"
        "\n") << "/home/p/.steam/root/compatibilitytools.d/GE-Proton9-20";
    QTest::newRow("version only") << QByteArray("9.0-203\n") << "<nothing>";
    QTest::newRow("relative paths") << QByteArray("9.0\nProton/files/x\n") << "<nothing>";
    QTest::newRow("empty") << QByteArray() << "<nothing>";
}

void TestWineSources::proton_folder()
{
    QFETCH(QByteArray, config_info);
    QFETCH(QString, expected);
    QCOMPARE(shown(read_proton_folder(config_info.toStdString())), expected);
}

void TestWineSources::proc_entries()
{
    // The length 37 stops right after the x, so the last argument has no NUL behind it and must
    // still be returned. The two NULs in a row enclose an empty argument, which keeps its place.
    const std::string cmdline("C:\\RSI\\RSI Launcher.exe\0--type=gpu\0\0x", 37);
    QCOMPARE(shown(split_nul_args(cmdline)),
        strings({ "C:\\RSI\\RSI Launcher.exe", "--type=gpu", "", "x" }));
    QCOMPARE(split_nul_args(std::string()).size(), std::size_t(0));
    // Named so: "environ" is a macro of the Windows runtime.
    const std::string env_block("HOME=/home/p\0WINEPREFIX=\0WINEPREFIX2=/x\0WINEPREFIX=/y\0", 54);
    QCOMPARE(shown(environ_value(env_block, "HOME")), QStringLiteral("/home/p"));
    // The first entry of a name counts, as getenv reads it; an empty value is a value.
    QCOMPARE(shown(environ_value(env_block, "WINEPREFIX")), QString());
    // WINEPREFIX is also the start of this name, so names have to be compared up to the equals
    // sign.
    QCOMPARE(shown(environ_value(env_block, "WINEPREFIX2")), QStringLiteral("/x"));
    QCOMPARE(shown(environ_value(env_block, "PATH")), QStringLiteral("<nothing>"));
    QCOMPARE(shown(environ_value(env_block, "")), QStringLiteral("<nothing>"));
}

void TestWineSources::steam_libraries_data()
{
    QTest::addColumn<QByteArray>("vdf");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("current layout")
        << QByteArray(STEAM_LIBRARIES)
        << strings({ "/home/player/.local/share/Steam", "/mnt/games/Steam \"Library\"" });
    // Here the numbered key holds the path itself instead of a map. The other keys have plain
    // values too, so only a numeric key may count as a library.
    QTest::newRow("old layout") << QByteArray(
        "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1\"\n"
        "\t\"ContentStatsID\"\t\"-1\"\n\t\"1\"\t\"/mnt/lib\"\n}\n")
                                << strings({ "/mnt/lib" });
    QTest::newRow("path outside libraryfolders")
        << QByteArray("\"other\" { \"0\" { \"path\" \"/x\" } }") << strings({});
    // The text ends inside the second path, right after "/mnt/". The unfinished string is dropped,
    // and the library read before it is kept.
    QTest::newRow("cut off in the middle")
        << QByteArray(STEAM_LIBRARIES).left(int(QByteArray(STEAM_LIBRARIES).indexOf("games/Steam")))
        << strings({ "/home/player/.local/share/Steam" });
    // A brace that closes nothing ends the reading, so even the well-formed map after it yields no
    // folder.
    QTest::newRow("stray closing brace")
        << QByteArray("} \"libraryfolders\" { \"0\" { \"path\" \"/y\" } }") << strings({});
    QTest::newRow("empty path") << QByteArray("\"libraryfolders\" { \"0\" { \"path\" \"\" } }")
                                << strings({});
    QTest::newRow("empty file") << QByteArray() << strings({});
}

void TestWineSources::steam_libraries()
{
    QFETCH(QByteArray, vdf);
    QFETCH(QStringList, expected);
    QCOMPARE(shown(read_steam_library_folders(vdf.toStdString())), expected);
}

void TestWineSources::desktop_exec_data()
{
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QStringList>("args"); // empty: no Exec, or one that cannot be split
    QTest::addColumn<QString>("prefix");

    QTest::newRow("Wine's menu entry")
        << QByteArray(WINE_DESKTOP)
        << strings({ "env", "WINEPREFIX=/home/player/Games/star-citizen", "wine",
               "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Roberts Space "
               "Industries\\RSI Launcher.lnk" })
        << "/home/player/Games/star-citizen";
    // In the file each inner quote has two backslashes before it: undoing the string escapes
    // leaves one, and splitting removes that, giving a plain quote. The %U at the end is a field
    // code and leaves no argument.
    QTest::newRow("quotes and escapes in the prefix")
        << QByteArray("[Desktop Entry]\nExec=env \"WINEPREFIX=/home/p/a \\\\\"b\\\\\" \\\\$c\" "
                      "wine \"C:\\\\\\\\RSI Launcher.exe\" %U\n")
        << strings({ "env", "WINEPREFIX=/home/p/a \"b\" $c", "wine", "C:\\RSI Launcher.exe" })
        << "/home/p/a \"b\" $c";
    // The \s becomes a blank before the line is split, so only the quotes around it hold the file
    // name together.
    QTest::newRow("assignment without env")
        << QByteArray("[Desktop Entry]\nExec=WINEPREFIX=~/Games/sc wine \"RSI\\sLauncher.exe\"\n")
        << strings({ "WINEPREFIX=~/Games/sc", "wine", "RSI Launcher.exe" }) << "~/Games/sc";
    QTest::newRow("no prefix given")
        << QByteArray("[Desktop Entry]\nExec=wine \"C:\\\\\\\\RSI Launcher.exe\"\n")
        << strings({ "wine", "C:\\RSI Launcher.exe" }) << "<nothing>";
    // Assignments count only before the command word; after "wine" the same text is one of its
    // arguments.
    QTest::newRow("prefix after the command is an argument")
        << QByteArray("[Desktop Entry]\nExec=env wine WINEPREFIX=/x\n")
        << strings({ "env", "wine", "WINEPREFIX=/x" }) << "<nothing>";
    QTest::newRow("Exec of an action only")
        << QByteArray("[Desktop Entry]\nName=x\n[Desktop Action a]\nExec=env WINEPREFIX=/x wine\n")
        << strings({}) << "<nothing>";
    QTest::newRow("unterminated quote")
        << QByteArray("[Desktop Entry]\nExec=env WINEPREFIX=\"/x wine\n") << strings({})
        << "<nothing>";
    QTest::newRow("empty Exec") << QByteArray("[Desktop Entry]\nExec=\n") << strings({})
                                << "<nothing>";
    QTest::newRow("empty file") << QByteArray() << strings({}) << "<nothing>";
}

// Runs the three steps as a chain: read the Exec value, split it, look for the prefix. A step that
// yields nothing skips the later ones, and both a missing Exec and a failed split appear as an
// empty list.
void TestWineSources::desktop_exec()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QStringList, args);
    QFETCH(QString, prefix);
    const Optional exec = read_desktop_exec(desktop.toStdString());
    const auto split = exec ? split_desktop_exec(*exec) : std::nullopt;
    QCOMPARE(split ? shown(*split) : strings({}), args);
    QCOMPARE(shown(split ? wineprefix_of_command(*split) : std::nullopt), prefix);
}

// The splitter gets text whose string escapes are already undone, so these rows have one level of
// escaping less than the desktop files above.
void TestWineSources::exec_split_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("field codes") << "lutris %U --x=%% %f" << strings({ "lutris", "--x=%" });
    QTest::newRow("blanks around") << "  a\t b  " << strings({ "a", "b" });
    // Unlike the NUL-separated arguments of a process, an empty quoted argument is not kept here.
    QTest::newRow("empty quotes dropped") << "a \"\" b" << strings({ "a", "b" });
    QTest::newRow("quote joins") << "a\"b c\"d" << strings({ "ab cd" });
    // A backslash with nothing after it to escape stands for itself and does not make the split
    // fail.
    QTest::newRow("trailing backslash") << "a\\" << strings({ "a\\" });
    QTest::newRow("only blanks") << "   " << strings({});
}

void TestWineSources::exec_split()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, args);
    const auto split = split_desktop_exec(exec.toStdString());
    QCOMPARE(split ? shown(*split) : strings({}), args);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output has to be included
// below because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestWineSources)
#include "tst_wine_sources.moc"

// The readers of the files in which Linux tools record Wine prefixes: tables of real-looking
// files, broken ones included.
#include "platform/wine/wine_sources.h"

#include <QTest>

using namespace jov::platform;

namespace {
using Optional = std::optional<std::string>;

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

QStringList shown(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v)
        out.append(QString::fromStdString(s));
    return out;
}

const char* const LUTRIS_GAME = R"(game:
  args: ''
  exe: /home/player/Games/star-citizen/drive_c/Program Files/Roberts Space Industries/RSI Launcher/RSI Launcher.exe
  prefix: /home/player/Games/star-citizen
game_slug: star-citizen
name: Star Citizen
requires: null
script:
  files:
  - client: https://install.robertsspaceindustries.com/rel/2/RSI%20Launcher-Setup-2.1.0.exe
slug: star-citizen-1690000000
system:
  env:
    DXVK_HUD: compiler
  prefix: /not/this/one
version: LUG-Wine
wine:
  dxvk_version: v2.3
  version: lutris-GE-Proton8-26-x86_64
)";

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

class TestWineSources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void winedir_conf_data();
    void winedir_conf();
    void lutris_prefix_data();
    void lutris_prefix();
    void lutris_wine_version();
    void steam_libraries_data();
    void steam_libraries();
    void desktop_exec_data();
    void desktop_exec();
    void exec_split_data();
    void exec_split();
};

void TestWineSources::winedir_conf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("helper's file")
        << QByteArray("/home/player/Games/star-citizen\n") << "/home/player/Games/star-citizen";
    QTest::newRow("blank lines, blanks, CRLF")
        << QByteArray("\r\n  \n\t/mnt/sc prefix \r\nsecond\n") << "/mnt/sc prefix";
    QTest::newRow("tilde kept") << QByteArray("~/Games/star-citizen") << "~/Games/star-citizen";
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

void TestWineSources::lutris_prefix_data()
{
    QTest::addColumn<QByteArray>("yml");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Lutris game file")
        << QByteArray(LUTRIS_GAME) << "/home/player/Games/star-citizen";
    QTest::newRow("quoted with blanks")
        << QByteArray("game:\n    prefix: '/home/p/My Games/it''s sc'  \n")
        << "/home/p/My Games/it's sc";
    QTest::newRow("double quoted, comment after")
        << QByteArray("game:  # the game\n  prefix: \"/home/p/sc\" # set by hand\n")
        << "/home/p/sc";
    QTest::newRow("plain value with comment")
        << QByteArray("game:\n  prefix: /home/p/sc # mine\n") << "/home/p/sc";
    QTest::newRow("tilde") << QByteArray("game:\n  prefix: ~/Games/sc\n") << "~/Games/sc";
    QTest::newRow("relative") << QByteArray("game:\n  prefix: Games/sc\n") << "Games/sc";
    QTest::newRow("CRLF") << QByteArray("game:\r\n  prefix: /p/sc\r\n") << "/p/sc";
    QTest::newRow("no prefix key")
        << QByteArray("game:\n  exe: /x/RSI Launcher.exe\nwine:\n  version: x\n") << "<nothing>";
    QTest::newRow("prefix of another section")
        << QByteArray("system:\n  prefix: /p/sc\ngame:\n  exe: /x\n") << "<nothing>";
    QTest::newRow("prefix one level deeper")
        << QByteArray("game:\n  args: x\n  opts:\n    prefix: /deep\n") << "<nothing>";
    QTest::newRow("empty value") << QByteArray("game:\n  prefix:\n  exe: /x\n") << "<nothing>";
    QTest::newRow("null value") << QByteArray("game:\n  prefix: null\n") << "<nothing>";
    QTest::newRow("unterminated quote") << QByteArray("game:\n  prefix: '/p/sc\n") << "<nothing>";
    QTest::newRow("empty file") << QByteArray() << "<nothing>";
    QTest::newRow("not YAML") << QByteArray("\x00\xff{[", 5) << "<nothing>";
}

void TestWineSources::lutris_prefix()
{
    QFETCH(QByteArray, yml);
    QFETCH(QString, expected);
    QCOMPARE(shown(read_lutris_game_prefix(yml.toStdString())), expected);
}

void TestWineSources::lutris_wine_version()
{
    QCOMPARE(shown(read_lutris_wine_version(LUTRIS_GAME)),
        QStringLiteral("lutris-GE-Proton8-26-x86_64"));
    QCOMPARE(shown(read_lutris_wine_version("game:\n  prefix: /p\n")), QStringLiteral("<nothing>"));
}

void TestWineSources::steam_libraries_data()
{
    QTest::addColumn<QByteArray>("vdf");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("current layout")
        << QByteArray(STEAM_LIBRARIES)
        << strings({ "/home/player/.local/share/Steam", "/mnt/games/Steam \"Library\"" });
    QTest::newRow("old layout") << QByteArray(
        "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1\"\n"
        "\t\"ContentStatsID\"\t\"-1\"\n\t\"1\"\t\"/mnt/lib\"\n}\n")
                                << strings({ "/mnt/lib" });
    QTest::newRow("path outside libraryfolders")
        << QByteArray("\"other\" { \"0\" { \"path\" \"/x\" } }") << strings({});
    QTest::newRow("cut off in the middle")
        << QByteArray(STEAM_LIBRARIES).left(int(QByteArray(STEAM_LIBRARIES).indexOf("games/Steam")))
        << strings({ "/home/player/.local/share/Steam" });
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
    QTest::newRow("quotes and escapes in the prefix")
        << QByteArray("[Desktop Entry]\nExec=env \"WINEPREFIX=/home/p/a \\\\\"b\\\\\" \\\\$c\" "
                      "wine \"C:\\\\\\\\RSI Launcher.exe\" %U\n")
        << strings({ "env", "WINEPREFIX=/home/p/a \"b\" $c", "wine", "C:\\RSI Launcher.exe" })
        << "/home/p/a \"b\" $c";
    QTest::newRow("assignment without env")
        << QByteArray("[Desktop Entry]\nExec=WINEPREFIX=~/Games/sc wine \"RSI\\sLauncher.exe\"\n")
        << strings({ "WINEPREFIX=~/Games/sc", "wine", "RSI Launcher.exe" }) << "~/Games/sc";
    QTest::newRow("no prefix given")
        << QByteArray("[Desktop Entry]\nExec=wine \"C:\\\\\\\\RSI Launcher.exe\"\n")
        << strings({ "wine", "C:\\RSI Launcher.exe" }) << "<nothing>";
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

void TestWineSources::exec_split_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("field codes") << "lutris %U --x=%% %f" << strings({ "lutris", "--x=%" });
    QTest::newRow("blanks around") << "  a\t b  " << strings({ "a", "b" });
    QTest::newRow("empty quotes dropped") << "a \"\" b" << strings({ "a", "b" });
    QTest::newRow("quote joins") << "a\"b c\"d" << strings({ "ab cd" });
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

QTEST_GUILESS_MAIN(TestWineSources)
#include "tst_wine_sources.moc"

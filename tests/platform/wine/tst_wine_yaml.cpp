// Lutris's and Bottles' YAML files as those tools write them (PyYAML's escapes, folded long
// values, custom bottle paths), read by the YAML reader.
#include "platform/wine/wine_yaml.h"

#include <QTest>

using namespace jov::platform;

namespace {
// Gives a missing value a text of its own, so one string column can hold both outcomes and a
// mismatch prints what came back. An empty string returned by a reader still differs from
// "<nothing>" and fails such a row.
QString shown(const std::optional<std::string>& v)
{
    return v ? QString::fromStdString(*v) : QStringLiteral("<nothing>");
}

// Both `prefix` and `version` occur twice, under different parents, so a reader that matched a key
// by name alone could return /not/this/one or LUG-Wine.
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
} // namespace

// Qt Test calls each slot once per row of the slot with the same name plus `_data`;
// `lutris_wine_version` has no such partner and runs once.
class TestWineYaml : public QObject {
    Q_OBJECT
private Q_SLOTS:
#ifdef Q_OS_WIN
    void initTestCase()
    {
        // A skip inside `initTestCase` skips every test function of the class, not just this one.
        QSKIP("Lutris and Bottles are Linux programs");
    }
#endif
    void lutris_prefix_data();
    void lutris_prefix();
    void lutris_wine_version();
    void bottles_files_data();
    void bottles_files();
};

// Rows down to "CRLF" expect a path; from "no prefix key" on, the reader must find nothing.
void TestWineYaml::lutris_prefix_data()
{
    QTest::addColumn<QByteArray>("yml");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Lutris game file")
        << QByteArray(LUTRIS_GAME) << "/home/player/Games/star-citizen";
    // PyYAML's safe_dump escapes what is not printable ASCII when allow_unicode is off.
    QTest::newRow("Cyrillic home as \\u escapes")
        << QByteArray(
               "game:\n  prefix: \"/home/\\u0418\\u0432\\u0430\\u043D/Games/star-citizen\"\n")
        << QStringLiteral("/home/\u0418\u0432\u0430\u043D/Games/star-citizen");
    // The escape names code point U+00E9, not a raw byte: the result must hold its UTF-8 form, C3
    // A9, or `fromStdString` would not decode it to the expected letter.
    QTest::newRow("accent as \\x escape")
        << QByteArray("game:\n  prefix: \"/home/ren\\xE9/Games/sc\"\n")
        << QStringLiteral("/home/ren\u00E9/Games/sc");
    // The line break and the indentation after it become one space, giving "PyYAML folds";
    // `working_dir`, back at the key's indentation, ends the value.
    QTest::newRow("long value folded onto the next line")
        << QByteArray("game:\n  exe: /x\n  prefix: /home/player/Games/a very long folder name that"
                      " PyYAML\n    folds at eighty columns/star-citizen\n  working_dir: /y\n")
        << "/home/player/Games/a very long folder name that PyYAML folds at eighty "
           "columns/star-citizen";
    // A backslash before the break joins the lines without a space, and the next line's
    // indentation is dropped: "Games/" and "star-citizen" meet directly.
    QTest::newRow("double-quoted value folded with an escaped break") << QByteArray(
        "game:\n  prefix: \"/home/\\u0418\\u0432\\u0430\\u043D/Games/\\\n    "
        "star-citizen\"\n") << QStringLiteral("/home/\u0418\u0432\u0430\u043D/Games/star-citizen");
    QTest::newRow("UTF-8 as written with allow_unicode")
        << QByteArray("game:\n  prefix: /home/\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/sc\n")
        << QStringLiteral("/home/\u0418\u0432\u0430\u043D/sc");
    // Inside single quotes, two quotes stand for one; the blanks after the closing quote are not
    // part of the path.
    QTest::newRow("quoted with blanks")
        << QByteArray("game:\n    prefix: '/home/p/My Games/it''s sc'  \n")
        << "/home/p/My Games/it's sc";
    QTest::newRow("double quoted, comment after")
        << QByteArray("game:  # the game\n  prefix: \"/home/p/sc\" # set by hand\n")
        << "/home/p/sc";
    // The tilde comes back as written, so turning it into a home folder is left to the caller.
    QTest::newRow("tilde") << QByteArray("game:\n  prefix: ~/Games/sc\n") << "~/Games/sc";
    QTest::newRow("CRLF") << QByteArray("game:\r\n  prefix: /p/sc\r\n") << "/p/sc";
    QTest::newRow("no prefix key")
        << QByteArray("game:\n  exe: /x/RSI Launcher.exe\nwine:\n  version: x\n") << "<nothing>";
    QTest::newRow("prefix of another section")
        << QByteArray("system:\n  prefix: /p/sc\ngame:\n  exe: /x\n") << "<nothing>";
    // Only a direct child of `game` counts, not a `prefix` nested below it.
    QTest::newRow("prefix one level deeper")
        << QByteArray("game:\n  args: x\n  opts:\n    prefix: /deep\n") << "<nothing>";
    // `exe` sits at the same indentation as `prefix`, so it is the next key and not the missing
    // value.
    QTest::newRow("empty value") << QByteArray("game:\n  prefix:\n  exe: /x\n") << "<nothing>";
    QTest::newRow("null value") << QByteArray("game:\n  prefix: null\n") << "<nothing>";
    QTest::newRow("a list, not a path") << QByteArray("game:\n  prefix: [a, b]\n") << "<nothing>";
    QTest::newRow("unclosed flow sequence")
        << QByteArray("game:\n  prefix: [/p/sc\n") << "<nothing>";
    QTest::newRow("empty file") << QByteArray() << "<nothing>";
    // The explicit length carries the text past its leading zero byte; without it the array would
    // be empty and repeat the row above. Five is the four bytes plus the literal's terminator.
    QTest::newRow("not YAML") << QByteArray("\x00\xff{[", 5) << "<nothing>";
    QTest::newRow("a list at the top") << QByteArray("- game\n- prefix\n") << "<nothing>";
}

void TestWineYaml::lutris_prefix()
{
    QFETCH(QByteArray, yml);
    QFETCH(QString, expected);
    QCOMPARE(shown(read_lutris_game_prefix(yml.toStdString())), expected);
}

void TestWineYaml::lutris_wine_version()
{
    // The expected value is the one under `wine`, not the top-level `version`.
    QCOMPARE(shown(read_lutris_wine_version(LUTRIS_GAME)),
        QStringLiteral("lutris-GE-Proton8-26-x86_64"));
    QCOMPARE(shown(read_lutris_wine_version("game:\n  prefix: /p\n")), QStringLiteral("<nothing>"));
}

void TestWineYaml::bottles_files_data()
{
    QTest::addColumn<QByteArray>("yml");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("bottle.yml") << QByteArray(
        "Arch: win64\nCustom_Path: false\nDLL_Overrides: {}\nEnvironment: "
        "Gaming\nName: Star Citizen\nPath: Star-Citizen\nRunner: soda-9.0-1\n"
        "Parameters:\n  dxvk: true\n")
                                << "Star Citizen"
                                << "Star-Citizen";
    // With no `Name` key the name is nothing, yet the path is still read: neither reader depends
    // on the other's key.
    QTest::newRow("custom path placeholder")
        << QByteArray("Path: /mnt/games/bottles/Star-Citizen\n") << "<nothing>"
        << "/mnt/games/bottles/Star-Citizen";
    QTest::newRow("escaped name") << QByteArray("Name: \"Caf\\xE9 \\u2014 SC\"\n")
                                  << QStringLiteral("Caf\u00E9 \u2014 SC") << "<nothing>";
    QTest::newRow("not YAML") << QByteArray("Name: [\n") << "<nothing>"
                              << "<nothing>";
}

void TestWineYaml::bottles_files()
{
    QFETCH(QByteArray, yml);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(shown(read_bottle_name(yml.toStdString())), name);
    QCOMPARE(shown(read_bottles_placeholder_path(yml.toStdString())), path);
}

QTEST_GUILESS_MAIN(TestWineYaml)
#include "tst_wine_yaml.moc"

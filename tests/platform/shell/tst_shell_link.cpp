// The byte-level shortcut reader, over crafted buffers and over shortcut files that Wine's
// own shell-link writer saved.
#include "platform/shell/shell_link.h"
#include "support/shell_link_bytes.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdint>
#include <optional>
#include <string>

using namespace jov;
using jov::test::put_le16;
using jov::test::put_le32;
using Link = jov::test::ShellLinkFields;
// Feeds shortcut bytes to lnk_local_base_path and checks which target path, if any, comes out.
// Crafted buffers start from a valid shortcut and change one field or cut the data, so a row
// points at the check that failed; a second builder adds the UTF-16 path. The saved shortcuts then
// go through both the byte reader and the file reader, and are finally cut at each length. Buffers
// pass through an exact-size copy before parsing, so a read past the end is not hidden by spare
// bytes.
constexpr auto build = jov::test::build_shell_link;

namespace {

// The environment variable must name the source tree. When it is unset the result is an empty
// string, and the corpus paths built from it start at the root folder instead.
QString source_dir()
{
    return qEnvironmentVariable("JOV_TEST_SOURCE_DIR");
}

std::optional<std::string> parse(const QByteArray& bytes)
{
    // An exact-size copy: QByteArray keeps a zero after its data, which a reader running past
    // the end would otherwise find.
    const std::string exact(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return platform::lnk_local_base_path(exact);
}

// A shortcut whose LinkInfo header is `header_size` long (0x24 has the Unicode offsets) with
// the ANSI path and then the UTF-16LE path (`utf16`, raw, its terminator included or not).
QByteArray unicode_link(const QByteArray& ansi, const QByteArray& utf16,
    std::uint32_t header_size = 0x24, int unicode_offset = -1)
{
    // The fixed header is 76 bytes, 0x4C, and its first field holds that same size. Flag 0x2 at
    // offset 20 says that LinkInfo follows, and with no ID list flag set it starts right at byte
    // 76.
    QByteArray b(76, '\0');
    put_le32(b, 0, 0x4C);
    put_le32(b, 20, 0x2);
    const qsizetype info = b.size();
    QByteArray li(0x24, '\0');
    put_le32(li, 4, header_size);
    put_le32(li, 8, 1); // VolumeIDAndLocalBasePath
    put_le32(li, 16, 0x24);
    li += ansi + '\0';
    // The offset counts from the start of LinkInfo. With a 37-byte ANSI path it is 36 + 37 + 1 =
    // 74, the byte after the path's zero. It must be taken before the UTF-16 bytes are appended. A
    // given offset of 0 or more is written as it is; only a negative one asks for this
    // calculation.
    put_le32(
        li, 28, unicode_offset >= 0 ? std::uint32_t(unicode_offset) : std::uint32_t(li.size()));
    li += utf16;
    // The size field covers the whole block, so it is filled in last, once both paths are in
    // place.
    put_le32(li, 0, std::uint32_t(li.size()));
    Q_UNUSED(info);
    return b + li;
}

// Works on UTF-16 code units, low byte first, so a character beyond the first plane takes two
// rounds: U+1F600 is D83D DE00 and becomes 3D D8 00 DE. It also means an unpaired surrogate passes
// through unchanged, which one of the rows needs.
QByteArray utf16le(const QString& s, bool terminate = true)
{
    QByteArray out;
    for (const QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    if (terminate)
        out += QByteArray(2, '\0');
    return out;
}

} // namespace

class TestShellLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crafted_data();
    void crafted();
    void wine_files_data();
    void wine_files();
    void every_truncation_is_safe_data();
    void every_truncation_is_safe();
};

void TestShellLink::crafted_data()
{
    // Rows without a result use QString(), which is null rather than merely empty; the test tells
    // the two apart with isNull().
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // null: nothing

    const QString target = QStringLiteral("C:\\Games\\RSI Launcher\\RSI Launcher.exe");
    Link plain;
    QTest::newRow("LinkInfo right after the header") << build(plain) << target;

    Link with_ids;
    with_ids.flags = 0x3;
    with_ids.id_list_size = 20;
    QTest::newRow("ID list skipped") << build(with_ids) << target;

    Link empty_ids = with_ids;
    empty_ids.id_list_size = 0;
    QTest::newRow("empty ID list") << build(empty_ids) << target;

    // One byte less than the 76-byte header. The next two rows keep the header whole but leave
    // none, then three, of the four bytes of the LinkInfo size.
    QTest::newRow("75 bytes") << build(plain).left(75) << QString();
    QTest::newRow("header only") << build(plain).left(76) << QString();
    QTest::newRow("header and 3 bytes") << build(plain).left(79) << QString();
    QByteArray bad_magic = build(plain);
    bad_magic[0] = 'M';
    QTest::newRow("header size not 4C") << bad_magic << QString();

    Link size27 = plain;
    size27.info_size = 27;
    QTest::newRow("LinkInfo size 27") << build(size27) << QString();

    Link no_info = plain;
    no_info.flags = 0x0;
    QTest::newRow("no LinkInfo flag") << build(no_info) << QString();
    // The ID list is present and well formed here, but without flag 0x2 no LinkInfo may be read
    // after it.
    Link only_ids = with_ids;
    only_ids.flags = 0x1;
    QTest::newRow("ID list flag alone") << build(only_ids) << QString();

    Link ids_cut = with_ids;
    // Byte 77 is the first of the two bytes that hold the ID list's size, so the size itself
    // cannot be read.
    QTest::newRow("ID list size cut short") << build(ids_cut).left(77) << QString();
    Link ids_past_end = with_ids;
    ids_past_end.id_list_size = 20;
    QByteArray huge_ids = build(ids_past_end);
    // The size of the ID list sits right after the header, at byte 76. The value 0xFFFF would move
    // the reader far beyond the end of this small buffer.
    put_le16(huge_ids, 76, 0xFFFF);
    QTest::newRow("ID list past the end") << huge_ids << QString();

    Link info_past_end = plain;
    info_past_end.info_size = 0xFFFFFFFFu;
    QTest::newRow("LinkInfo past the end") << build(info_past_end) << QString();
    QByteArray info_exact = build(plain);
    // LinkInfo starts at 76, so a size of total minus 76 ends exactly at the last byte and must be
    // accepted. The next row adds one, and that single byte too many must be refused. Together
    // they pin the bounds check from both sides.
    put_le32(info_exact, 76, static_cast<std::uint32_t>(info_exact.size() - 76));
    QTest::newRow("LinkInfo ending at the end") << info_exact << target;
    put_le32(info_exact, 76, static_cast<std::uint32_t>(info_exact.size() - 75));
    QTest::newRow("LinkInfo one byte too long") << info_exact << QString();

    Link network = plain;
    network.path_offset = 0;
    QTest::newRow("no local base path (network)") << build(network) << QString();

    const qsizetype size = build(plain).size();
    Link at_end = plain;
    // Offsets count from LinkInfo's start, so size - 76 is the first position after the data, one
    // beyond the last byte that may be read.
    at_end.path_offset = static_cast<std::uint32_t>(size - 76);
    QTest::newRow("offset at the end") << build(at_end) << QString();
    Link past_end = plain;
    past_end.path_offset = static_cast<std::uint32_t>(size - 76 + 100);
    QTest::newRow("offset past the end") << build(past_end) << QString();
    Link wrapping = plain;
    // In 32-bit arithmetic 76 + 0xFFFFFFFF comes to 75, a position inside the header. The bounds
    // check has to hold without letting the sum wrap.
    wrapping.path_offset = 0xFFFFFFFFu;
    QTest::newRow("offset that would wrap") << build(wrapping) << QString();
    Link last_byte = plain;
    // The offset is in range but lands on the terminator, so the path there is empty, and an empty
    // path counts as no path.
    last_byte.path_offset = static_cast<std::uint32_t>(size - 76 - 1);
    QTest::newRow("offset at the final zero") << build(last_byte) << QString();

    Link unterminated = plain;
    unterminated.terminate = false;
    QTest::newRow("no zero byte") << build(unterminated) << QString();
    Link empty_path = plain;
    empty_path.path.clear();
    QTest::newRow("zero byte at the start") << build(empty_path) << QString();

    // The path may lie outside LinkInfo; the zero byte is looked for anywhere after it.
    Link outside = plain;
    // LinkInfo claims to end at byte 28, while the path begins at 28 + 4 = 32. The four bytes of
    // "PAD!" fill the gap and must not show up in the result.
    outside.info_size = 28;
    outside.path_offset = 28 + 4;
    outside.path = QByteArrayLiteral("PAD!C:\\far\\RSI Launcher.exe");
    QTest::newRow("path beyond LinkInfo")
        << build(outside) << QStringLiteral("C:\\far\\RSI Launcher.exe");

    Link blanks = plain;
    blanks.path = QByteArrayLiteral(" \t C:\\x\\RSI Launcher.exe \r\n");
    QTest::newRow("white space trimmed")
        << build(blanks) << QStringLiteral("C:\\x\\RSI Launcher.exe");
    Link only_blanks = plain;
    only_blanks.path = QByteArrayLiteral("   \t");
    QTest::newRow("only white space") << build(only_blanks) << QString();
    Link no_break = plain;
    // The literal is split because a hex escape takes as many hex digits as follow it: the C of
    // the drive would otherwise become part of the escape. The other split literals, and the e
    // written as an escape below, have the same reason.
    no_break.path = QByteArrayLiteral("\xA0"
                                      "C:\\x\xA0");
    QTest::newRow("no-break spaces trimmed") << build(no_break) << QStringLiteral("C:\\x");

    // The ANSI path is in the writer's code page, Windows-1252 here: one byte per letter.
    Link ansi_path = plain;
    ansi_path.path = QByteArrayLiteral("C:\\Jeux\\\xC9"
                                       "ditions \x80\\RSI Launcher.exe");
    QTest::newRow("ANSI path in the code page")
        << build(ansi_path) << QStringLiteral("C:\\Jeux\\Éditions €\\RSI Launcher.exe");

    // Windows writes the path a second time in UTF-16 when the ANSI code page cannot hold it.
    const QString wide = QStringLiteral("C:\\Spiele\\游戏 Grüße 😀\\RSI Launcher.exe");
    // What the writer leaves in the ANSI field when its code page lacks a character: a question
    // mark in its place. This text differs from the wide path, so the result shows which of the
    // two was read.
    const QByteArray ansi = QByteArrayLiteral("C:\\Spiele\\?? Gr\xFC\xDF\x65 ?\\RSI Launcher.exe");
    const QString ansi_read = QStringLiteral("C:\\Spiele\\?? Grüße ?\\RSI Launcher.exe");
    QTest::newRow("Unicode path preferred") << unicode_link(ansi, utf16le(wide)) << wide;
    // The bytes at offset 28 still hold a good Unicode offset, but a header length of 0x1C ends
    // right before them. The field does not exist then, and the ANSI path answers.
    QTest::newRow("short header: no Unicode path")
        << unicode_link(ansi, utf16le(wide), 0x1C) << ansi_read;
    QTest::newRow("Unicode offset 0") << unicode_link(ansi, utf16le(wide), 0x24, 0) << ansi_read;
    QTest::newRow("Unicode offset past the end")
        << unicode_link(ansi, utf16le(wide), 0x24, 100000) << ansi_read;
    // An unusable Unicode path is no error for the whole shortcut: the reader falls back to the
    // ANSI one. The same holds for the empty and the blank path below.
    QTest::newRow("Unicode path unterminated")
        << unicode_link(ansi, utf16le(wide, false)) << ansi_read;
    QTest::newRow("Unicode path empty") << unicode_link(ansi, utf16le(QString())) << ansi_read;
    QTest::newRow("Unicode path blank")
        << unicode_link(ansi, utf16le(QStringLiteral("  "))) << ansi_read;
    QString lone = QStringLiteral("C:\\a");
    lone += QChar(0xD800);
    lone += QStringLiteral("b");
    QTest::newRow("unpaired surrogate dropped")
        << unicode_link(ansi, utf16le(lone)) << QStringLiteral("C:\\ab");
    // The last single zero is only half of a UTF-16 terminator and has no partner byte, so the
    // path still counts as unterminated.
    QTest::newRow("Unicode path, odd byte at the end")
        << unicode_link(ansi, utf16le(wide, false) + '\0') << ansi_read;
}

void TestShellLink::crafted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const std::optional<std::string> got = parse(bytes);
    if (expected.isNull()) {
        // On failure the message shows the path that was wrongly found; the condition keeps the
        // empty optional from being read.
        QVERIFY2(!got.has_value(), got ? got->c_str() : "");
    } else {
        QVERIFY(got.has_value());
        QCOMPARE(QString::fromStdString(*got), expected);
    }
}

void TestShellLink::wine_files_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    const QString launcher = QStringLiteral(
        "C:\\Program Files\\Roberts Space Industries\\RSI Launcher\\RSI Launcher.exe");
    QTest::newRow("launcher") << QStringLiteral("wine_rsi_launcher.lnk") << launcher;
    QTest::newRow("with arguments")
        << QStringLiteral("wine_rsi_launcher_arguments.lnk") << launcher;
    QTest::newRow("folder") << QStringLiteral("wine_folder_target.lnk")
                            << QStringLiteral("C:\\Games\\StarCitizen");
    QTest::newRow("missing target") << QStringLiteral("wine_missing_target.lnk")
                                    << QStringLiteral("C:\\Nowhere\\RSI Launcher.exe");
    // The writer stores the local base path in the ANSI code page, one byte for "ü" and "ß".
    QTest::newRow("ANSI bytes") << QStringLiteral("wine_ansi_target.lnk")
                                << QStringLiteral("C:\\Spiele\\Grüße\\RSI Launcher.exe");
    QTest::newRow("UNC path") << QStringLiteral("wine_unc_target.lnk")
                              << QStringLiteral("\\\\server\\share\\RSI Launcher.exe");
}

void TestShellLink::wine_files()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    const QString path = source_dir() + QStringLiteral("/tests/fuzz/corpus/lnk/") + file;
    // The corpus file must be readable before the parser is judged, so a wrong source folder shows
    // up as a failure naming the path.
    const std::optional<std::string> bytes = platform::read_file_bytes(path.toStdString());
    QVERIFY2(bytes.has_value(), qPrintable(path));
    const std::optional<std::string> got = platform::lnk_local_base_path(*bytes);
    QVERIFY(got.has_value());
    QCOMPARE(QString::fromStdString(*got), expected);

    // The file reader hands the path to the normaliser, which decides whether it exists.
    std::string seen;
    // The callback records the path it is given and returns it with "!" added. The mark in the
    // final result shows that the callback's answer is passed on, not the path as read from the
    // shortcut.
    const auto target = platform::read_lnk_target(path.toStdString(), [&](const std::string& p) {
        seen = p;
        return std::optional<std::string>(p + "!");
    });
    QCOMPARE(QString::fromStdString(seen), expected);
    QCOMPARE(QString::fromStdString(target.value_or("")), expected + QLatin1Char('!'));
}

void TestShellLink::every_truncation_is_safe_data()
{
    QTest::addColumn<QString>("file");
    const QDir corpus(source_dir() + QStringLiteral("/tests/fuzz/corpus/lnk"));
    // System: on Windows Qt takes a shortcut whose target is missing for a broken link.
    const QStringList files
        = corpus.entryList({ QStringLiteral("*.lnk") }, QDir::Files | QDir::System, QDir::Name);
    // Without files the loop below would add no rows and no shortcut would be cut, so an empty
    // listing fails here.
    QVERIFY(!files.isEmpty());
    for (const QString& f : files)
        QTest::newRow(qPrintable(f)) << corpus.filePath(f);
}

void TestShellLink::every_truncation_is_safe()
{
    QFETCH(QString, file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    const std::optional<std::string> full = parse(whole);
    // The uncut file must give a path, as the cut versions are compared with this result. Adding a
    // shortcut without a local path to the corpus would fail at this line.
    QVERIFY(full.has_value());
    // Cut anywhere, a real file gives nothing or its whole path, never bytes from beyond the cut.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        // The lengths run from 0 to one byte less than the file. A result is allowed when the cut
        // falls behind everything the reader needs, but it then has to equal the full path, never
        // a shortened one.
        const std::optional<std::string> got = parse(whole.left(n));
        if (got)
            QVERIFY2(got == full, qPrintable(QString::number(n)));
    }
}

QTEST_GUILESS_MAIN(TestShellLink)
#include "tst_shell_link.moc"

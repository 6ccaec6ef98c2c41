// The version resource read from an executable's bytes (the Windows rig checks it against
// version.dll on files made by windres, in tests/windows/pe_version_test.cpp).
#include "platform/version/file_version.h"
#include "platform/version/pe_version.h"

#include "support/pe_image.h"
#include "support/shell_link_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace jov::platform;
using namespace jov::test;

namespace {

using Strings = QList<QPair<QString, QString>>;

// Builds small executables in memory and checks the product or file version that pe_file_version
// finds in them. Version strings are wrapped in a version resource and then in an image; the
// damaged cases take a good image and overwrite a field at a known offset. The same reader is also
// driven through a callback that imitates a very large file, and through files on disk. The
// default translation and table key belong together: 0x04b00409 names its low half first, giving
// "040904b0".
QByteArray image(const Strings& strings, QList<std::uint32_t> translations = { 0x04b00409 },
    const QString& table = QStringLiteral("040904b0"), bool string_info_first = true)
{
    VersionResourceFields f;
    f.strings = strings;
    f.translations = std::move(translations);
    f.table_key = table;
    f.string_info_first = string_info_first;
    return build_pe_image(build_version_resource(f));
}

// The value is read as UTF-8 so that rows can hold accented letters and dashes; the key is plain
// Latin-1.
QPair<QString, QString> str(const char* key, const char* value)
{
    return { QString::fromLatin1(key), QString::fromUtf8(value) };
}

// The image is taken by value, so each row patches its own copy and the good one stays intact for
// the next. The offset has to leave four bytes before the end.
QByteArray patched32(QByteArray b, qsizetype at, std::uint32_t value)
{
    put_le32(b, at, value);
    return b;
}

QByteArray patched16(QByteArray b, qsizetype at, std::uint16_t value)
{
    put_le16(b, at, value);
    return b;
}

// The length is passed along because the image is full of zero bytes, at which a plain C string
// would stop.
std::optional<std::string> read(const QByteArray& b)
{
    return pe_file_version(std::string_view(b.constData(), std::size_t(b.size())));
}

} // namespace

class TestPeVersion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads_like_windows_data();
    void reads_like_windows();
    void broken_images_give_nothing_data();
    void broken_images_give_nothing();
    void large_file_is_read_in_bounded_pieces();
    void files_on_disk();
};

void TestPeVersion::reads_like_windows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // empty: nothing

    const auto product = str("ProductVersion", "2.1.0.4512");
    const auto file = str("FileVersion", "9.9.9.9");
    // The file version comes first in the resource, so the result depends on the key and not on
    // the order. Of 2.1.0.4512 three numbers are kept.
    QTest::newRow("product wins, fourth number dropped") << image({ file, product }) << "2.1.0";
    QTest::newRow("empty product falls back")
        << image({ str("FileVersion", "3.4.5"), str("ProductVersion", "") }) << "3.4.5";
    // A product version without any digit counts as absent. The 7.08 keeps its zero, so the
    // numbers are carried over as text.
    QTest::newRow("product without digit falls back")
        << image({ str("ProductVersion", "beta"), str("FileVersion", "7.08") }) << "7.08";
    QTest::newRow("only file version") << image({ str("FileVersion", " v 1.2 ") }) << "1.2";
    QTest::newRow("neither") << image({ str("CompanyName", "CIG 1.2.3") }) << QString();
    QTest::newRow("keys in other letter case")
        << image({ str("PRODUCTVERSION", "4.5.6") }, { 0x04b00409 }, QStringLiteral("040904B0"))
        << "4.5.6";
    QTest::newRow("first of two translations")
        << image({ product }, { 0x04b00409, 0x04e40407 }) << "2.1.0";
    // The translation asks for the table 040704e4, but the strings are stored under 040904b0, so
    // they are not found.
    QTest::newRow("table of another translation")
        << image({ product }, { 0x04e40407 }) << QString();
    QTest::newRow("empty translation table") << image({ product }, {}) << QString();
    QTest::newRow("VarFileInfo first")
        << image({ product }, { 0x04b00409 }, QStringLiteral("040904b0"), false) << "2.1.0";
    // The dash between 2 and 1 comes out as a dot, and the letter and space before the first digit
    // are dropped.
    QTest::newRow("non-ASCII around the digits")
        << image({ str("ProductVersion", "\u00e9 2\u20131.7") }) << "2.1.7";
    QTest::newRow("neutral language")
        << build_pe_image(build_version_resource({ { product } }), 0) << "2.1.0";
}

void TestPeVersion::reads_like_windows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const auto v = read(bytes);
    QCOMPARE(v.has_value(), !expected.isEmpty());
    if (v)
        QCOMPARE(QString::fromStdString(*v), expected);
}

void TestPeVersion::broken_images_give_nothing_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray good = image({ str("ProductVersion", "2.1.0") });
    // Proves that the untouched image reads well. A row below that gives nothing then does so
    // because of its patch and not because the base image was already unreadable.
    QVERIFY(read(good) == std::optional<std::string>("2.1.0"));
    // The signature takes 4 bytes and the COFF header 20, so the optional header begins 24 bytes
    // after the signature.
    const qsizetype coff = PE_HEADER_AT + 4;
    const qsizetype opt = coff + 20;
    const qsizetype res = PE_RESOURCE_AT;
    const qsizetype ver = PE_VERSION_DATA_AT;

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("just MZ") << QByteArray("MZ");
    QTest::newRow("no resource at all") << build_pe_image({});
    QTest::newRow("truncated in the version data") << good.left(ver + 40);
    QTest::newRow("truncated in the resource table") << good.left(res + 30);
    QTest::newRow("truncated in the headers") << good.left(PE_SECTION_TABLE_AT + 10);
    // Little-endian writing puts 0x4d5a down as the bytes 5A 4D, which is "ZM", the right letters
    // in the wrong order.
    QTest::newRow("not MZ") << patched16(good, 0, 0x4d5a);
    QTest::newRow("PE offset past the end") << patched32(good, 60, 0x7ffffff0);
    QTest::newRow("PE offset at 4 GiB") << patched32(good, 60, 0xffffffff);
    QTest::newRow("no PE signature") << patched32(good, PE_HEADER_AT, 0x4551);
    QTest::newRow("no sections") << patched16(good, coff + 2, 0);
    QTest::newRow("65535 sections") << patched16(good, coff + 2, 0xffff);
    QTest::newRow("optional header too short") << patched16(good, coff + 16, 100);
    QTest::newRow("optional header of 64 KiB") << patched16(good, coff + 16, 0xffff);
    QTest::newRow("unknown magic") << patched16(good, opt, 0x107);
    // The resource table is the third data directory, so a count of two says that its entry does
    // not exist, although its bytes are still there.
    QTest::newRow("two data directories") << patched32(good, opt + 108, 2);
    QTest::newRow("resource table outside the sections") << patched32(good, opt + 128, 0x9000);
    QTest::newRow("resource table size 8") << patched32(good, opt + 132, 8);
    QTest::newRow("section without file data") << patched32(good, PE_SECTION_TABLE_AT + 16, 0);
    QTest::newRow("section data past the end")
        << patched32(good, PE_SECTION_TABLE_AT + 20, 0x7ffff000);
    // In a directory entry the high bit of the offset marks a subdirectory. The value 24 lacks it
    // and so claims to be data at the first level; the next row sets the bit but points far
    // outside.
    QTest::newRow("RT_VERSION is no directory") << patched32(good, res + 20, 24);
    QTest::newRow("directory points past the table")
        << patched32(good, res + 20, 0x80000000u | 0x7ffffff0);
    QTest::newRow("directory of 65535 ids") << patched16(good, res + 14, 0xffff);
    // The third level must lead to data. With the high bit set and offset 0, it points back at the
    // root directory, a cycle for a reader that kept descending.
    QTest::newRow("language entry is a directory") << patched32(good, res + 68, 0x80000000u | 0);
    QTest::newRow("data of 4 GiB") << patched32(good, res + 76, 0xffffffff);
    QTest::newRow("data outside the section") << patched32(good, res + 72, 0x8000);
    QTest::newRow("data straddles the section end") << patched32(good, res + 72, 0x1000 + 0x1f0);
    QTest::newRow("root longer than the data") << patched16(good, ver, 0xfff0);
    QTest::newRow("root length 0") << patched16(good, ver, 0);
    // The root block has a 6-byte header, a 32-byte key, 2 bytes of padding and 52 bytes of fixed
    // information, so its first child begins at 92. A length of 0 there would never move a walk
    // over the children forward.
    QTest::newRow("child length 0") << patched16(good, ver + 92, 0);
}

void TestPeVersion::broken_images_give_nothing()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(read(bytes), std::nullopt);
}

void TestPeVersion::large_file_is_read_in_bounded_pieces()
{
    // A 600 MiB file whose resource section lies at its very end: the reader asks only for
    // headers and tables, each piece at most PE_MAX_READ.
    QByteArray pe = image({ str("ProductVersion", "3.1.4") });
    // 600 << 20 is 629145600, which still fits the 32-bit file pointer of the section written
    // below.
    const std::uint64_t far = 600ull << 20;
    put_le32(pe, PE_SECTION_TABLE_AT + 20, std::uint32_t(far));
    const QByteArray section = pe.mid(PE_RESOURCE_AT);
    const std::uint64_t size = far + std::uint64_t(section.size());
    std::size_t largest = 0;
    std::uint64_t total = 0;
    // Imitates the file without allocating it: offsets from `far` on are served from the section,
    // lower ones from the small image. Offset far + 16 becomes byte 16 of the section. Near an end
    // mid() returns fewer bytes than were asked for, like a short read.
    const auto v = pe_file_version(size, [&](std::uint64_t offset, std::size_t want) {
        largest = std::max(largest, want);
        total += want;
        const QByteArray& from = offset >= far ? section : pe;
        const std::uint64_t at = offset >= far ? offset - far : offset;
        return from.mid(qsizetype(at), qsizetype(want)).toStdString();
    });
    QCOMPARE(v, std::optional<std::string>("3.1.4"));
    QVERIFY(largest <= PE_MAX_READ);
    // Bounding the single piece is not enough, as many pieces could still add up to the whole
    // file; the sum has to stay small too.
    QVERIFY2(total < 8192, QByteArray::number(qulonglong(total)).constData());
}

void TestPeVersion::files_on_disk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath(QStringLiteral("RSI Launcher.exe"));
    QFile f(exe);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(pe_with_product_version(QStringLiteral("2.4.1")));
    f.close();
    const std::string path = QFile::encodeName(exe).toStdString();
    QCOMPARE(get_file_version_pe(path), std::optional<std::string>("2.4.1"));
    // The file-version call of the compatibility dots reads it the same way here.
    QCOMPARE(get_file_version_windows(path), std::optional<std::string>("2.4.1"));

#ifndef Q_OS_WIN
    // A named pipe under the launcher's name is no regular file and must not block the read.
    const QString fifo = dir.filePath(QStringLiteral("pipe.exe"));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
    // reader that just opened it would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(get_file_version_pe(QFile::encodeName(fifo).toStdString()), std::nullopt);
#endif
    QCOMPARE(get_file_version_pe(QFile::encodeName(dir.path()).toStdString()), std::nullopt);
    QCOMPARE(get_file_version_pe(path + "-missing"), std::nullopt);
    QCOMPARE(get_file_version_pe(""), std::nullopt);
    // A C file call would stop at the zero byte and open the existing executable. The path as a
    // whole names no file and must give nothing.
    QCOMPARE(get_file_version_pe(path + std::string(1, '\0') + "x"), std::nullopt);
}

QTEST_GUILESS_MAIN(TestPeVersion)
#include "tst_pe_version.moc"

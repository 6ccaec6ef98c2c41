/*
 * Checks how version texts are read and how an installed version is judged against a list of
 * supported ones. Table rows go through normalize_version_string, parse_version_tuple or
 * compute_compat_status, and the printed result is compared with the expected text. The two
 * readers follow different rules: one gathers digit runs from anywhere and keeps them as text, the
 * other walks dot-separated pieces from the start and makes numbers. The verdict rests on both
 * kinds of comparison, equal text for ok and equal leading numbers for maybe. Further tests cover
 * number ordering, the display texts and the file reader's empty answer.
 */
#include "core/catalogue/compatibility.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace jov;

namespace {
// "-" stands for none in the tables.
QString shown(const std::optional<QString>& v)
{
    // A value that is itself "-" would print the same as none, so a row cannot tell the two apart.
    return v ? *v : QStringLiteral("-");
}
QString shown(const std::optional<VersionNumbers>& v)
{
    return v ? version_numbers_text(*v) : QStringLiteral("-");
}
} // namespace

// Qt Test runs the private slots in the order declared and calls a slot once per row of its _data
// partner. QFETCH finds a column by the variable's name, so a column and its variable must be
// renamed together.
class TestCompatibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalize_data();
    void normalize();
    void parse_tuple_data();
    void parse_tuple();
    void whole_numbers_order();
    void status_data();
    void status();
    void dot_data();
    void dot();
    void reader_reports_nothing_here();
};

void TestCompatibility::normalize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("null") << QString() << QStringLiteral("-");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("-");
    QTest::newRow("no digit") << QStringLiteral("unknown") << QStringLiteral("-");
    // The runs are 2, 1, 0 and 4512; the first three are joined with dots and the build number is
    // dropped.
    QTest::newRow("four runs cut to three")
        << QStringLiteral("2.1.0.4512") << QStringLiteral("2.1.0");
    QTest::newRow("one run") << QStringLiteral("7") << QStringLiteral("7");
    QTest::newRow("two runs") << QStringLiteral("2.1") << QStringLiteral("2.1");
    // Words between the runs do not end the search: 2, 1 and 7 are gathered across "build" and
    // joined as if they had stood together.
    QTest::newRow("runs anywhere")
        << QStringLiteral("version 2.1 build 7") << QStringLiteral("2.1.7");
    // The result stays text, so 02 is not turned into 2. The status table relies on this where
    // 2.01.0 is not the same as 2.1.0.
    QTest::newRow("leading zeros kept") << QStringLiteral("02.1") << QStringLiteral("02.1");
    QTest::newRow("text around") << QStringLiteral("RSI 2.1.0") << QStringLiteral("2.1.0");
    QTest::newRow("other separators") << QStringLiteral("2-1_0 beta") << QStringLiteral("2.1.0");
    QTest::newRow("blanks around") << QStringLiteral("  2.0.7\n") << QStringLiteral("2.0.7");
    QTest::newRow("huge run kept whole") << QStringLiteral("123456789012345678901234567890.1")
                                         << QStringLiteral("123456789012345678901234567890.1");
    // Only ASCII digits count: Arabic-Indic and full-width digits are dropped.
    QTest::newRow("non-ASCII digits") << QStringLiteral("\u0662.\uFF11") << QStringLiteral("-");
    // An unpaired high surrogate is no digit, and it must not swallow the 3 that follows it.
    QTest::newRow("lone surrogate")
        << (QString(QChar(0xD800)) + QStringLiteral("3")) << QStringLiteral("3");
}

void TestCompatibility::normalize()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(shown(normalize_version_string(text)), expected);
}

void TestCompatibility::parse_tuple_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("null") << QString() << QStringLiteral("-");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("-");
    QTest::newRow("plain") << QStringLiteral("2.1.0") << QStringLiteral("2.1.0");
    QTest::newRow("no length limit") << QStringLiteral("1.2.3.4.5") << QStringLiteral("1.2.3.4.5");
    // The second piece is "1-beta3": its leading 1 counts and the rest of the piece is ignored, so
    // the 3 is not picked up as normalizing would do.
    QTest::newRow("leading digits of a piece")
        << QStringLiteral("2.1-beta3") << QStringLiteral("2.1");
    // The piece "x" has no leading digit and stops the walk, so the 4 behind it is lost rather
    // than moved up into third place.
    QTest::newRow("walk ends at first non-digit piece")
        << QStringLiteral("2.1.x.4") << QStringLiteral("2.1");
    // The walk stops at its very first piece, "v2", with nothing gathered, and that gives none
    // rather than an empty sequence. Normalizing the same text would find 2 and 1.
    QTest::newRow("prefix gives none") << QStringLiteral("v2.1") << QStringLiteral("-");
    QTest::newRow("leading blank gives none") << QStringLiteral(" 2.1") << QStringLiteral("-");
    QTest::newRow("empty piece ends walk") << QStringLiteral("2..3") << QStringLiteral("2");
    // Here the pieces become numbers, so 010 is ten and prints as 10, unlike in the normalized
    // text.
    QTest::newRow("leading zeros are numbers")
        << QStringLiteral("02.010") << QStringLiteral("2.10");
    QTest::newRow("zero") << QStringLiteral("0.00") << QStringLiteral("0.0");
    // The first number is 2 to the power of 64, one more than an unsigned 64-bit integer can hold;
    // it must neither wrap to 0 nor be clamped.
    QTest::newRow("beyond 64 bits")
        << QStringLiteral("18446744073709551616.3") << QStringLiteral("18446744073709551616.3");
    QTest::newRow("trailing dot") << QStringLiteral("3.") << QStringLiteral("3");
}

void TestCompatibility::parse_tuple()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(shown(parse_version_tuple(text)), expected);
}

void TestCompatibility::whole_numbers_order()
{
    const auto n
        = [](const char* digits) { return WholeNumber::from_digits(QString::fromLatin1(digits)); };
    // As text "9" would sort after "10"; the order has to be by value.
    QVERIFY(n("9") < n("10"));
    QVERIFY(n("0010") == WholeNumber(10));
    QVERIFY(n("000") == WholeNumber(0));
    QVERIFY(n("18446744073709551615") == WholeNumber(18446744073709551615ULL));
    // The pair sits on either side of the unsigned 64-bit limit, so a wrapped right side would be
    // 0 and compare as smaller.
    QVERIFY(n("18446744073709551615") < n("18446744073709551616"));
    // Both would round to the same double, so this holds only if all twenty digits are compared.
    QVERIFY(n("99999999999999999999") > n("99999999999999999998"));
    // Sequences: the first difference decides, a prefix comes first.
    QVERIFY((VersionNumbers { 2, 0 }) < (VersionNumbers { 2, 0, 0 }));
    // The second place decides, 10 against 9, although the right side is longer. The extra
    // parentheses keep the commas inside the braces from splitting the macro's argument.
    QVERIFY((VersionNumbers { 2, 10 }) > (VersionNumbers { 2, 9, 9 }));
}

void TestCompatibility::status_data()
{
    QTest::addColumn<QString>("installed"); // "-" is none
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("expected");

    const QString v210 = QStringLiteral("2.1.0");
    QTest::newRow("listed exactly")
        << v210 << QStringList { QStringLiteral("2.1.0") } << QStringLiteral("ok");
    QTest::newRow("same first two")
        << v210 << QStringList { QStringLiteral("2.1.5") } << QStringLiteral("maybe");
    // A missing third number is not filled up with 0: the texts differ, but 2 and 1 agree, which
    // makes it maybe.
    QTest::newRow("2.1 against 2.1.0")
        << v210 << QStringList { QStringLiteral("2.1") } << QStringLiteral("maybe");
    QTest::newRow("other minor") << v210 << QStringList { QStringLiteral("2.2.0") }
                                 << QStringLiteral("bad");
    // With a known installed version an empty list means bad; unknown is kept for a missing
    // installed version.
    QTest::newRow("empty list") << v210 << QStringList {} << QStringLiteral("bad");
    QTest::newRow("text around entry")
        << v210 << QStringList { QStringLiteral("RSI 2.1.0") } << QStringLiteral("ok");
    QTest::newRow("entry with blanks")
        << v210 << QStringList { QStringLiteral(" 2.1.0 ") } << QStringLiteral("ok");
    // The texts 2.1.0 and 2.01.0 differ, so it is not ok, yet as numbers the first two places are
    // 2 and 1 on both sides.
    QTest::newRow("leading zero differs as text")
        << v210 << QStringList { QStringLiteral("2.01.0") } << QStringLiteral("maybe");
    QTest::newRow("installed with four numbers")
        << QStringLiteral("2.1.0.4512") << QStringList { QStringLiteral("2.1.0") }
        << QStringLiteral("ok");
    // The 2.1.9 entry already gives maybe, but the search has to go on, for the later exact match
    // outranks it.
    QTest::newRow("ok wins over earlier maybe")
        << v210 << QStringList { QStringLiteral("2.1.9"), QStringLiteral("2.1.0") }
        << QStringLiteral("ok");
    QTest::newRow("none installed, empty list")
        << QStringLiteral("-") << QStringList {} << QStringLiteral("unknown");
    QTest::newRow("none installed, listed")
        << QStringLiteral("-") << QStringList { v210 } << QStringLiteral("unknown");
    QTest::newRow("empty installed")
        << QString() << QStringList { v210 } << QStringLiteral("unknown");
    // A maybe needs two numbers on both sides. The installed 2 has one, so sharing the first
    // number is not enough.
    QTest::newRow("one number against 2.0")
        << QStringLiteral("2") << QStringList { QStringLiteral("2.0") } << QStringLiteral("bad");
    QTest::newRow("one number against one number")
        << QStringLiteral("2") << QStringList { QStringLiteral("v2 beta") } << QStringLiteral("ok");
    QTest::newRow("one number, same first")
        << QStringLiteral("2.5") << QStringList { QStringLiteral("2") } << QStringLiteral("bad");
    QTest::newRow("entries without digits")
        << v210 << QStringList { QStringLiteral("any"), QString() } << QStringLiteral("bad");
    // Neither side has a digit to normalize, so the raw texts are compared and "dev" equals "dev".
    QTest::newRow("installed without digits matches as text")
        << QStringLiteral("dev") << QStringList { QStringLiteral("dev") } << QStringLiteral("ok");
    QTest::newRow("installed without digits, no match")
        << QStringLiteral("dev") << QStringList { QStringLiteral("2.1.0") }
        << QStringLiteral("bad");
    // The raw comparison trims nothing: " dev" is not "dev". Blanks do no harm to entries with
    // digits, as normalizing drops them.
    QTest::newRow("untrimmed entry without digits")
        << QStringLiteral("dev") << QStringList { QStringLiteral(" dev") } << QStringLiteral("bad");
    QTest::newRow("large numbers compared exactly")
        << QStringLiteral("99999999999999999999.1.0")
        << QStringList { QStringLiteral("99999999999999999998.1.0"),
               QStringLiteral("99999999999999999999.1.7") }
        << QStringLiteral("maybe");
}

void TestCompatibility::status()
{
    QFETCH(QString, installed);
    QFETCH(QStringList, list);
    QFETCH(QString, expected);
    // The dash in the table becomes a real nullopt here, while a null QString goes in as a present
    // but empty value; both must end as unknown.
    const std::optional<QString> inst
        = installed == u"-" ? std::nullopt : std::optional<QString>(installed);
    QCOMPARE(compute_compat_status(inst, list), expected);
}

void TestCompatibility::dot_data()
{
    QTest::addColumn<int>("compat");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("words");

    QTest::newRow("ok") << int(Compatibility::ok) << QStringLiteral("ok")
                        << QStringLiteral("#2ecc71") << QStringLiteral("compatible");
    QTest::newRow("maybe") << int(Compatibility::maybe) << QStringLiteral("maybe")
                           << QStringLiteral("#f39c12") << QStringLiteral("maybe compatible");
    QTest::newRow("bad") << int(Compatibility::bad) << QStringLiteral("bad")
                         << QStringLiteral("#e74c3c") << QStringLiteral("incompatible!");
    QTest::newRow("unknown") << int(Compatibility::unknown) << QStringLiteral("unknown")
                             << QStringLiteral("#95a5a6")
                             << QStringLiteral("compatibility unknown");
}

void TestCompatibility::dot()
{
    QFETCH(int, compat);
    QFETCH(QString, text);
    QFETCH(QString, color);
    QFETCH(QString, words);
    // The table carries the enum as an int, and the cast restores it before the three display
    // functions are asked.
    const auto c = Compatibility(compat);
    QCOMPARE(compat_dot_html(c),
        QStringLiteral("<span style=\"color:") + color + QStringLiteral(";\">\u25CF</span>"));
    QCOMPARE(compat_status_text(c), text);
    QCOMPARE(compat_words(c), words);
}

void TestCompatibility::reader_reports_nothing_here()
{
    // A real file without a version resource gives nothing. Real version resources are read in
    // tests/platform/version/tst_pe_version.cpp and, against version.dll, on the Windows rig.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath(QStringLiteral("RSI Launcher.exe"));
    QFile f(exe);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("MZ");
    // Closing flushes the two bytes to disk before the reader opens the file by its path.
    f.close();
    QCOMPARE(get_file_version_windows(exe), std::nullopt);
    QCOMPARE(get_file_version_windows(QString()), std::nullopt);
}

QTEST_GUILESS_MAIN(TestCompatibility)
#include "tst_compatibility.moc"

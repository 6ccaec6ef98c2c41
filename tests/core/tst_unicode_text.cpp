// A U+FEFF at the start of a string is part of the string: decoding keeps it wherever text
// comes from the manifest, the HTML reader or the resume state.
#include "core/catalogue/build_catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/html_text.h"
#include "core/install/elevation.h"
#include "core/unicode_text.h"
#include "core/wizard_state.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace jov;

namespace {

const QString BOM = QString(QChar(0xFEFF));

// QString::fromUtf16() takes a leading U+FEFF as a byte order mark and drops it. Expected values
// therefore put BOM in front with + and never write it inside the literal.
QString u(const char16_t* s)
{
    return QString::fromUtf16(s);
}

} // namespace

// The two table tests check the decoders on their own; the others go through the code that hands
// such strings on, so a loss in trimming or in a round trip shows as well.
class TestUnicodeText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void utf8_data();
    void utf8();
    void ucs4_data();
    void ucs4();
    void manifest_text_form_data();
    void manifest_text_form();
    void html_to_text_keeps_it();
    void resume_state_keeps_it();
    void build_with_only_bom_address_is_offered();
};

void TestUnicodeText::utf8_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("only U+FEFF") << QByteArray("\xEF\xBB\xBF") << BOM;
    // The escape \xBF ends here because x is no hex digit. A letter from a to f or a digit right
    // after it would be read as part of the escape, so split the literal in that case.
    QTest::newRow("leading") << QByteArray("\xEF\xBB\xBFx") << BOM + u(u"x");
    // Catches a decoder that drops just one mark: the result must have three characters.
    QTest::newRow("two leading") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx") << BOM + BOM + u(u"x");
    QTest::newRow("inside") << QByteArray("a\xEF\xBB\xBF") << u(u"a") + BOM;
    // The two bytes of é and the four of the emoji follow the mark; the emoji takes two UTF-16
    // units, so the result has four units.
    QTest::newRow("non-ASCII after")
        << QByteArray("\xEF\xBB\xBF\xC3\xA9\xF0\x9F\x98\x80") << BOM + u(u"é😀");
    // The byte FF never occurs in valid UTF-8 and becomes one U+FFFD, without costing the mark
    // before it.
    QTest::newRow("invalid byte") << QByteArray("\xEF\xBB\xBF\xFF")
                                  << BOM + QChar(QChar::ReplacementCharacter);
    QTest::newRow("plain") << QByteArray("https://x.test/a") << u(u"https://x.test/a");
}

void TestUnicodeText::utf8()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    // QCOMPARE treats a null and an empty QString as equal, so the empty row does not tell which
    // one comes back.
    QCOMPARE(text_from_utf8(std::string_view(utf8.constData(), size_t(utf8.size()))), expected);
}

void TestUnicodeText::ucs4_data()
{
    QTest::addColumn<QList<uint>>("ucs4");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QList<uint>() << QString();
    QTest::newRow("only U+FEFF") << QList<uint> { 0xFEFF } << BOM;
    // 1F600 lies above FFFF and needs a surrogate pair: three code points give four UTF-16 units.
    QTest::newRow("leading, astral") << QList<uint> { 0xFEFF, 0x1F600, 0x41 } << BOM + u(u"😀A");
    QTest::newRow("surrogate code point")
        << QList<uint> { 0xD800 } << QString(QChar(QChar::ReplacementCharacter));
    // The last code point is 10FFFF; this is the first value after it.
    QTest::newRow("beyond Unicode")
        << QList<uint> { 0x110000 } << QString(QChar(QChar::ReplacementCharacter));
}

void TestUnicodeText::ucs4()
{
    QFETCH(QList<uint>, ucs4);
    QFETCH(QString, expected);
    // The values are copied one by one and unchecked, so D800 and 110000 reach the decoder as they
    // are.
    std::u32string in;
    for (uint c : ucs4)
        in.push_back(char32_t(c));
    QCOMPARE(text_from_ucs4(in), expected);
}

void TestUnicodeText::manifest_text_form_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    // The doubled backslash leaves the escape to the JSON parser, while the next row has the three
    // bytes themselves in the string. Both must give the same text.
    QTest::newRow("escaped") << QByteArray("\"\\ufeffname\"") << BOM + u(u"name");
    QTest::newRow("raw bytes") << QByteArray("\"\xEF\xBB\xBFname\"") << BOM + u(u"name");
    QTest::newRow("only it") << QByteArray("\"\\ufeff\"") << BOM;
    // An array has its JSON text as its text form, quotes and brackets included, with the mark
    // unescaped.
    QTest::newRow("array of it") << QByteArray("[\"\\ufeff\"]") << u(u"[\"") + BOM + u(u"\"]");
}

void TestUnicodeText::manifest_text_form()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const JsonBody body = parse_json_body(json);
    QVERIFY(!body.error.has_value());
    QCOMPARE(text_form(body.value), expected);
    // Not white space either: trimming keeps it.
    QCOMPARE(trimmed_text(body.value), expected);
}

void TestUnicodeText::html_to_text_keeps_it()
{
    QCOMPARE(html_to_plain_text(BOM + u(u"a &amp; b")), BOM + u(u"a & b"));
    QCOMPARE(decode_html_references(BOM + u(u"&lt;")), BOM + u(u"<"));
    // The mark comes from a numeric reference here, so it reaches the start of the text only
    // through decoding.
    QCOMPARE(decode_html_references(u(u"&#xFEFF;x")), BOM + u(u"x"));
}

void TestUnicodeText::resume_state_keeps_it()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Set before the save and removed only after the load, so both run with the same value.
    qputenv("TEMP", QFile::encodeName(temp.path()));
    nlohmann::json state = nlohmann::json::object();
    // toStdString() gives UTF-8, so the state holds the mark as the bytes EF BB BF.
    state["build_id"] = (BOM + u(u"p:1")).toStdString();
    state["download_url"] = BOM.toStdString();
    QVERIFY(save_elevation_resume_state(state));
    const auto loaded = load_elevation_resume_state({ ELEVATION_RESUME_ARG });
    QVERIFY(loaded.has_value());
    WizardState read;
    apply_elevation_resume_state(read, *loaded);
    QCOMPARE(read.build_id(), BOM + u(u"p:1"));
    QCOMPARE(read.download_url(), BOM);
    qunsetenv("TEMP");
}

void TestUnicodeText::build_with_only_bom_address_is_offered()
{
    const JsonBody body = parse_json_body(
        "{\"projects\":[{\"id\":\"p\",\"name\":\"\\ufeffP\",\"project_active\":true,\"versions\":["
        "{\"active\":true,\"mod_version\":\"1.0\",\"download_url\":\"\\ufeff\"}]}]}");
    QVERIFY(!body.error.has_value());
    const BuildList list = parse_manifest_builds(body.value, QString());
    // Has to come before first(), which needs a list that is not empty; a failure here leaves the
    // test.
    QCOMPARE(list.builds.size(), 1);
    // An address of nothing but U+FEFF counts as an address, not as a blank one, so the build
    // stays in the list.
    QCOMPARE(list.builds.first().download_url(), BOM);
    QCOMPARE(list.builds.first().project_name(), BOM + u(u"P"));
}

QTEST_MAIN(TestUnicodeText)
#include "tst_unicode_text.moc"

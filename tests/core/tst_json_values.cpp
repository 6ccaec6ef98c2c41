// The value rules every reader of a JSON document applies.
#include "core/json_values.h"
#include "support/json_print.h"

#include <QtTest>

using namespace jov;

namespace {
Json j(const char* text)
{
    return Json::parse(text);
}

// `depth` arrays, one inside the other, around `inner`; built without recursion.
Json nested_arrays(int depth, Json inner = Json::array())
{
    Json value = std::move(inner);
    for (int i = 1; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

QByteArray nested_text(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}
} // namespace

class TestJsonValues : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void counts_as_true_data();
    void counts_as_true();
    void member_of_non_objects();
    void text_form_data();
    void text_form();
    void text_form_of_deep_values();
    void trimmed_data();
    void trimmed();
    void optional_text_data();
    void optional_text();
    void not_an_object_reads_as_empty();
    void travels_in_variant();
};

void TestJsonValues::counts_as_true_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("expected");
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("-0") << QByteArray("-0") << false;
    QTest::newRow("0.0") << QByteArray("0.0") << false;
    QTest::newRow("-0.0") << QByteArray("-0.0") << false;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("-1") << QByteArray("-1") << true;
    QTest::newRow("0.001") << QByteArray("0.001") << true;
    QTest::newRow("huge unsigned") << QByteArray("18446744073709551615") << true;
    QTest::newRow("empty string") << QByteArray("\"\"") << false;
    QTest::newRow("string false") << QByteArray("\"false\"") << true;
    QTest::newRow("string 0") << QByteArray("\"0\"") << true;
    QTest::newRow("string blank") << QByteArray("\" \"") << true;
    QTest::newRow("empty array") << QByteArray("[]") << false;
    QTest::newRow("array of false") << QByteArray("[false]") << true;
    QTest::newRow("empty object") << QByteArray("{}") << false;
    QTest::newRow("object") << QByteArray("{\"a\":0}") << true;
}

void TestJsonValues::counts_as_true()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, expected);
    QCOMPARE(jov::counts_as_true(j(json.constData())), expected);
    // The same value read as a flag of an object.
    Json obj = Json::object();
    obj["k"] = j(json.constData());
    QCOMPARE(flag(obj, "k"), expected);
}

void TestJsonValues::member_of_non_objects()
{
    // An absent key and a key of something that is not an object read as null (false).
    QVERIFY(member(j("{\"a\":1}"), "b").is_null());
    QVERIFY(member(j("[1,2]"), "a").is_null());
    QVERIFY(member(j("\"a\""), "a").is_null());
    QVERIFY(!flag(j("{}"), "pinned"));
    QCOMPARE(member(j("{\"a\":{\"b\":2}}"), "a"), j("{\"b\":2}"));
}

void TestJsonValues::text_form_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("string unchanged") << QByteArray("\" 2.0.7 \"") << QStringLiteral(" 2.0.7 ");
    QTest::newRow("unicode string")
        << QByteArray("\"\xC3\xA4\\u00e9\"") << QStringLiteral("\u00e4\u00e9");
    QTest::newRow("2") << QByteArray("2") << QStringLiteral("2");
    QTest::newRow("2.0") << QByteArray("2.0") << QStringLiteral("2.0");
    QTest::newRow("2.50") << QByteArray("2.50") << QStringLiteral("2.5");
    QTest::newRow("-3") << QByteArray("-3") << QStringLiteral("-3");
    QTest::newRow("-3.0") << QByteArray("-3.0") << QStringLiteral("-3.0");
    QTest::newRow("-0.0") << QByteArray("-0.0") << QStringLiteral("-0.0");
    QTest::newRow("0.1") << QByteArray("0.1") << QStringLiteral("0.1");
    QTest::newRow("1e2 is a float") << QByteArray("1e2") << QStringLiteral("100.0");
    QTest::newRow("int64 max") << QByteArray("9223372036854775807")
                               << QStringLiteral("9223372036854775807");
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808")
                               << QStringLiteral("-9223372036854775808");
    QTest::newRow("uint64 max") << QByteArray("18446744073709551615")
                                << QStringLiteral("18446744073709551615");
    QTest::newRow("1e15 float") << QByteArray("1e15") << QStringLiteral("1000000000000000.0");
    QTest::newRow("1e16 float") << QByteArray("1e16") << QStringLiteral("1e+16");
    QTest::newRow("1.5e300") << QByteArray("1.5e300") << QStringLiteral("1.5e+300");
    QTest::newRow("0.0001") << QByteArray("0.0001") << QStringLiteral("0.0001");
    QTest::newRow("1e-7") << QByteArray("1e-7") << QStringLiteral("1e-07");
    QTest::newRow("1e-5") << QByteArray("1e-5") << QStringLiteral("1e-05");
    QTest::newRow("1e22") << QByteArray("1e22") << QStringLiteral("1e+22");
    QTest::newRow("beyond int64 as float")
        << QByteArray("123456789012345678.0") << QStringLiteral("1.2345678901234568e+17");
    QTest::newRow("beyond uint64")
        << QByteArray("18446744073709551616") << QStringLiteral("1.8446744073709552e+19");
    QTest::newRow("shortest round trip")
        << QByteArray("0.30000000000000004") << QStringLiteral("0.30000000000000004");
    QTest::newRow("true") << QByteArray("true") << QStringLiteral("true");
    QTest::newRow("false") << QByteArray("false") << QStringLiteral("false");
    QTest::newRow("null") << QByteArray("null") << QStringLiteral("null");
    QTest::newRow("array") << QByteArray("[ 1, \"a\" ]") << QStringLiteral("[1,\"a\"]");
    QTest::newRow("object") << QByteArray("{ \"a\" : [] }") << QStringLiteral("{\"a\":[]}");
    QTest::newRow("empty array") << QByteArray("[]") << QStringLiteral("[]");
    QTest::newRow("nested containers")
        << QByteArray("{\"a\": [1, {\"b\": null, \"c\": [[], {}]}], \"d\": {\"e\": 2.0}}")
        << QStringLiteral("{\"a\":[1,{\"b\":null,\"c\":[[],{}]}],\"d\":{\"e\":2.0}}");
    QTest::newRow("escaped key and string") << QByteArray("{\"a\\\"b\": [\"\\u0001\\\\\"]}")
                                            << QStringLiteral("{\"a\\\"b\":[\"\\u0001\\\\\"]}");
}

void TestJsonValues::text_form()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(jov::text_form(j(json.constData())), expected);
}

void TestJsonValues::text_form_of_deep_values()
{
    // Far deeper than any parsed body may be: text_form must not recurse per level.
    const int depth = 100000;
    QCOMPARE(jov::text_form(nested_arrays(depth)), QString::fromLatin1(nested_text(depth)));
    Json object = Json::object();
    for (int i = 0; i < depth; ++i) {
        Json outer = Json::object();
        outer["k"] = std::move(object);
        object = std::move(outer);
    }
    QCOMPARE(jov::text_form(object),
        QStringLiteral("{\"k\":").repeated(depth) + QStringLiteral("{}") + QString(depth, u'}'));
}

void TestJsonValues::trimmed_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii blanks") << QByteArray("\" \\t2.0.7\\r\\n \"") << QStringLiteral("2.0.7");
    QTest::newRow("no-break space")
        << QByteArray("\"\\u00a02.0.7\\u00a0\"") << QStringLiteral("2.0.7");
    QTest::newRow("ideographic space")
        << QByteArray("\"\\u30002.0.7\\u3000\"") << QStringLiteral("2.0.7");
    QTest::newRow("line and paragraph separators")
        << QByteArray("\"\\u2028x\\u2029\"") << QStringLiteral("x");
    QTest::newRow("en quad .. hair space")
        << QByteArray("\"\\u2000\\u200ax\\u2009\"") << QStringLiteral("x");
    QTest::newRow("next line, narrow nbsp")
        << QByteArray("\"\\u0085x\\u202f\"") << QStringLiteral("x");
    QTest::newRow("zero width space is no white space")
        << QByteArray("\"\\u200bx\"") << QStringLiteral("\u200bx");
    QTest::newRow("inner blanks stay") << QByteArray("\" a  b \"") << QStringLiteral("a  b");
    QTest::newRow("number") << QByteArray("2.50") << QStringLiteral("2.5");
    QTest::newRow("only blanks") << QByteArray("\" \\t \"") << QString();
}

void TestJsonValues::trimmed()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(trimmed_text(j(json.constData())), expected);
}

void TestJsonValues::optional_text_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("null") << QByteArray("null") << QString();
    QTest::newRow("false") << QByteArray("false") << QString();
    QTest::newRow("0") << QByteArray("0") << QString();
    QTest::newRow("empty array") << QByteArray("[]") << QString();
    QTest::newRow("blank string") << QByteArray("\"  \"") << QString();
    QTest::newRow("text") << QByteArray("\" https://x.test/n \"")
                          << QStringLiteral("https://x.test/n");
    QTest::newRow("true") << QByteArray("true") << QStringLiteral("true");
    QTest::newRow("date as number") << QByteArray("2024") << QStringLiteral("2024");
}

void TestJsonValues::optional_text()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(optional_trimmed_text(j(json.constData())), expected);
}

void TestJsonValues::not_an_object_reads_as_empty()
{
    for (const char* text :
        { "[]", "[{\"installer_version\":[\"2.0.7\"]}]", "\"x\"", "3", "null" }) {
        const Json doc = j(text);
        QVERIFY2(as_object(doc).is_object() && as_object(doc).empty(), text);
    }
    const Json doc = j("{\"a\":1}");
    QCOMPARE(&as_object(doc), &doc);
}

void TestJsonValues::travels_in_variant()
{
    const Json doc = j("{\"a\":2.0,\"b\":[1,\"x\"]}");
    const QVariant v = json_to_variant(doc);
    QVERIFY(v.isValid());
    const auto back = json_from_variant(v);
    QVERIFY(back.has_value());
    QCOMPARE(*back, doc);
    QCOMPARE(jov::text_form((*back)["a"]), QStringLiteral("2.0"));
    // Anything else in a variant is no document.
    QVERIFY(!json_from_variant(QVariant()).has_value());
    QVERIFY(!json_from_variant(QVariant(QStringLiteral("{}"))).has_value());
}

QTEST_MAIN(TestJsonValues)
#include "tst_json_values.moc"

/*
 * Checks the step from a raw response body to usable JSON, and the walk over a value's entries.
 * Bodies go through parse_json_body, which yields either a value or an error with a kind, a
 * technical message and a text for the player; wrong encoding, excessive nesting and web pages are
 * told apart from plain syntax errors. The entry walk is tested on values of each JSON type, since
 * only some of them count as having no entries. Further tests pin the byte offset named for bad
 * UTF-8 and the winner among duplicate keys.
 */
#include "core/catalogue/manifest.h"
#include "support/json_print.h"

#include <QtTest>

using namespace jov;

namespace {
Json j(const char* text)
{
    return Json::parse(text);
}

// Builds depth arrays around inner: a depth of 2 with "1" gives "[[1]]", and with no inner text
// the innermost array is empty.
QByteArray nested_text(int depth, const QByteArray& inner = QByteArray())
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}
} // namespace

class TestManifest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entry_walk_data();
    void entry_walk();
    void parse_body_data();
    void parse_body();
    void invalid_encoding_names_the_byte_data();
    void invalid_encoding_names_the_byte();
    void duplicate_keys_last_wins();
};

void TestManifest::entry_walk_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::newRow("null") << QByteArray("null") << true << 0;
    QTest::newRow("false") << QByteArray("false") << true << 0;
    QTest::newRow("0") << QByteArray("0") << true << 0;
    QTest::newRow("0.0") << QByteArray("0.0") << true << 0;
    QTest::newRow("empty string") << QByteArray("\"\"") << true << 0;
    QTest::newRow("empty array") << QByteArray("[]") << true << 0;
    QTest::newRow("empty object") << QByteArray("{}") << true << 0;
    // A filled object or string passes but yields no entries: its members or characters are not
    // walked.
    QTest::newRow("object") << QByteArray("{\"id\":\"a\"}") << true << 0;
    QTest::newRow("string") << QByteArray("\"abc\"") << true << 0;
    // Elements are counted whatever their type, so the 3 and the null are entries too; sorting
    // them out is left to the caller.
    QTest::newRow("array") << QByteArray("[{\"id\":\"a\"}, 3, null]") << true << 3;
    // Zero and false pass as empty, but any other number, and true, is an error rather than an
    // empty list.
    QTest::newRow("3 fails") << QByteArray("3") << false << 0;
    QTest::newRow("-1.5 fails") << QByteArray("-1.5") << false << 0;
    QTest::newRow("true fails") << QByteArray("true") << false << 0;
}

void TestManifest::entry_walk()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(int, count);
    // The value needs a name of its own, because the entries are pointers into it and would dangle
    // after a temporary was gone.
    const Json value = j(json.constData());
    // The jov:: prefix is needed: inside the class, the plain name finds this test slot and hides
    // the free function.
    const auto entries = jov::entry_walk(value);
    QCOMPARE(entries.has_value(), ok);
    if (ok) {
        QCOMPARE(int(entries->size()), count);
        // Elements come in order, as the document's own values.
        for (int i = 0; i < count; ++i)
            QCOMPARE((*entries)[size_t(i)], &value[size_t(i)]);
    }
}

void TestManifest::parse_body_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind"); // empty: success
    // Left empty in the failure rows, where parse_body() does not read it.
    QTest::addColumn<QByteArray>("value"); // expected value, as JSON text

    QTest::newRow("object") << QByteArray("{\"installer_version\":[\"2.0.7\"]}") << QString()
                            << QByteArray("{\"installer_version\":[\"2.0.7\"]}");
    QTest::newRow("array") << QByteArray(" [] ") << QString() << QByteArray("[]");
    QTest::newRow("string") << QByteArray("\"hi\"") << QString() << QByteArray("\"hi\"");
    QTest::newRow("number keeps 2.0") << QByteArray("2.0") << QString() << QByteArray("2.0");
    QTest::newRow("utf-8 text") << QByteArray("\"\xE2\x80\x94\xF0\x9F\x98\x80\"") << QString()
                                << QByteArray("\"\\u2014\\ud83d\\ude00\"");
    // The three bytes are valid UTF-8 for U+FEFF, so the complaint is about the JSON and not about
    // the encoding.
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF{}") << KIND_INVALID_JSON << QByteArray();
    QTest::newRow("empty body") << QByteArray() << KIND_INVALID_JSON << QByteArray();
    QTest::newRow("syntax error") << QByteArray("{\"a\":}") << KIND_INVALID_JSON << QByteArray();
    QTest::newRow("trailing garbage") << QByteArray("{} x") << KIND_INVALID_JSON << QByteArray();
    QTest::newRow("NaN is not JSON") << QByteArray("NaN") << KIND_INVALID_JSON << QByteArray();
    // E9 opens a three-byte form in UTF-8, but a quote follows where a continuation byte is due.
    QTest::newRow("latin-1 byte") << QByteArray("\"caf\xE9\"") << KIND_INVALID_ENCODING
                                  << QByteArray();
    QTest::newRow("ff byte") << QByteArray("{\xFF}") << KIND_INVALID_ENCODING << QByteArray();
    // C0 AF spells "/" in two bytes although one is enough; UTF-8 forbids such longer forms. The
    // next row does the same with three bytes.
    QTest::newRow("overlong slash")
        << QByteArray("\"\xC0\xAF\"") << KIND_INVALID_ENCODING << QByteArray();
    QTest::newRow("overlong three bytes")
        << QByteArray("\"\xE0\x80\xAF\"") << KIND_INVALID_ENCODING << QByteArray();
    // ED A0 80 would decode to U+D800, which is half of a UTF-16 pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("\"\xED\xA0\x80\"") << KIND_INVALID_ENCODING
                               << QByteArray();
    QTest::newRow("above U+10FFFF")
        << QByteArray("\"\xF4\x90\x80\x80\"") << KIND_INVALID_ENCODING << QByteArray();
    QTest::newRow("cut off at the end")
        << QByteArray("\"\xE2\x80") << KIND_INVALID_ENCODING << QByteArray();
    QTest::newRow("stray continuation")
        << QByteArray("\"\x80\"") << KIND_INVALID_ENCODING << QByteArray();
    // Exactly MAX_JSON_DEPTH arrays are allowed. The string in the middle adds no level, and
    // objects count the same as arrays in the next row.
    QTest::newRow("deepest allowed nesting") << nested_text(MAX_JSON_DEPTH, "\"x\"") << QString()
                                             << nested_text(MAX_JSON_DEPTH, "\"x\"");
    QTest::newRow("deepest allowed, objects") << QByteArray("{\"a\":").repeated(MAX_JSON_DEPTH)
            + "1" + QByteArray("}").repeated(MAX_JSON_DEPTH)
                                              << QString()
                                              << QByteArray("{\"a\":").repeated(MAX_JSON_DEPTH)
            + "1" + QByteArray("}").repeated(MAX_JSON_DEPTH);
    QTest::newRow("one level too deep")
        << nested_text(MAX_JSON_DEPTH + 1) << KIND_JSON_TOO_DEEP << QByteArray();
    QTest::newRow("deep mod_version")
        << QByteArray("{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":"
                      "[{\"active\":true,\"download_url\":\"u\",\"mod_version\":")
            + nested_text(100000) + "}]}]}"
        << KIND_JSON_TOO_DEEP << QByteArray();
    // The text is also unfinished, yet the depth is what must be reported, so the limit has to act
    // before the end of the body is reached.
    QTest::newRow("deep and unterminated")
        << QByteArray(100000, '[') << KIND_JSON_TOO_DEEP << QByteArray();
    QTest::newRow("deep objects") << QByteArray("{\"a\":").repeated(100000) << KIND_JSON_TOO_DEEP
                                  << QByteArray();
    // The page is recognised behind a line break and blanks, and the next row shows that neither a
    // doctype nor lower-case tags are needed.
    QTest::newRow("a login page") << QByteArray(
        "\n  <!DOCTYPE html><html><body>Sign in</body></html>")
                                  << KIND_WEB_PAGE << QByteArray();
    QTest::newRow("a proxy's error page")
        << QByteArray("<HTML><HEAD><TITLE>502 Bad Gateway</TITLE></HEAD></HTML>") << KIND_WEB_PAGE
        << QByteArray();
    QTest::newRow("brackets inside a string do not count")
        << QByteArray("\"") + QByteArray(100000, '[') + "\"" << QString()
        << QByteArray("\"") + QByteArray(100000, '[') + "\"";
}

void TestManifest::parse_body()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QByteArray, value);
    const JsonBody parsed = parse_json_body(body);
    if (kind.isEmpty()) {
        // The message argument may be evaluated even when the check passes, so it must not reach
        // into an error that is not there.
        QVERIFY2(!parsed.error, qPrintable(parsed.error ? parsed.error->text() : QString()));
        QCOMPARE(parsed.value, Json::parse(value.constData()));
        // Checked separately, since 2.0 read as the integer 2 could still compare equal by value.
        QCOMPARE(parsed.value.type(), Json::parse(value.constData()).type());
        // Whatever parses can be copied through a variant, as the worker's signal does.
        QCOMPARE(json_from_variant(json_to_variant(parsed.value)), parsed.value);
    } else {
        QVERIFY(parsed.error.has_value());
        QCOMPARE(parsed.error->kind, kind);
        QVERIFY(!parsed.error->message.isEmpty());
        // The player reads what was sent; the parser's words are for the log.
        QCOMPARE(parsed.error->text(),
            kind == KIND_WEB_PAGE ? CATALOGUE_WEB_PAGE_TEXT : CATALOGUE_NOT_JSON_TEXT);
    }
}

void TestManifest::invalid_encoding_names_the_byte_data()
{
    // Offsets count bytes from 0 and name the start of the faulty sequence. In the first row the
    // quote and "caf" fill bytes 0 to 3, so E9 is byte 4.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("offset");
    QTest::newRow("latin-1 byte") << QByteArray("\"caf\xE9\"") << 4;
    QTest::newRow("after a valid two-byte form") << QByteArray("\"\xC3\xA9\xFF\"") << 3;
    QTest::newRow("after a valid four-byte form")
        << QByteArray("\"\xF0\x9F\x98\x80\xC0\xAF\"") << 5;
    QTest::newRow("surrogate") << QByteArray("[\"\xED\xA0\x80\"]") << 2;
    // The offset is that of the lead byte E2, after the quote, a and b, not the point where the
    // body ends.
    QTest::newRow("cut off at the end") << QByteArray("\"ab\xE2\x80") << 3;
}

void TestManifest::invalid_encoding_names_the_byte()
{
    QFETCH(QByteArray, body);
    QFETCH(int, offset);
    const JsonBody parsed = parse_json_body(body);
    QVERIFY(parsed.error.has_value());
    QCOMPARE(parsed.error->kind, KIND_INVALID_ENCODING);
    QCOMPARE(parsed.error->message,
        QStringLiteral("the response is not valid UTF-8 (byte %1)").arg(offset));
}

void TestManifest::duplicate_keys_last_wins()
{
    const JsonBody parsed = parse_json_body(
        QByteArray("{\"installer_version\":[\"1.0\"],\"installer_version\":[\"2.0.7\"],"
                   "\"projects\":[{\"id\":\"a\",\"pinned\":true,\"pinned\":false}]}"));
    QVERIFY(!parsed.error);
    QCOMPARE(member(parsed.value, "installer_version"), j("[\"2.0.7\"]"));
    // The rule holds inside nested objects too: the later false replaces the earlier true.
    QVERIFY(!flag(parsed.value["projects"][0], "pinned"));
}

QTEST_MAIN(TestManifest)
#include "tst_manifest.moc"

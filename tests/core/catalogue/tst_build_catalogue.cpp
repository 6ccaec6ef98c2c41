/*
 * Checks how a manifest document becomes an ordered list of builds, and how tokens, hidden project
 * ids, version keys and date keys are read. The table-driven tests come in pairs: a function
 * ending in _data fills named columns, and its partner runs once for each row and fetches those
 * columns. Manifest text passes through doc() into Json and then into the parser, whose result
 * carries both builds and an optional failure. Small helpers flatten results to text, so one
 * comparison can cover a whole list or a single field. The last four tests need no table: they
 * build their input in code or look at a fixed list.
 */
#include "core/catalogue/build_catalogue.h"

#include <QtTest>

#include <algorithm>

using namespace jov;

namespace {
// Expected by rows of fields_data() whose version must be dropped, where there is no build to read
// a field from.
const QString NO_BUILD = QStringLiteral("<no build>");
// Stands for an optional without a value, and for an empty refusal. It differs from an empty text,
// which some rows expect as a real value.
const QString NONE = QStringLiteral("<none>");
// Stands for the empty optional of the hidden id walk, which must not be confused with an empty
// set of ids.
const QString FAILS = QStringLiteral("<fails>");

// The document as the fetch would deliver it: strict UTF-8, then JSON (last duplicate wins).
Json doc(const QByteArray& text)
{
    // The result holds either an error or a value. An error ends the whole test program, so a
    // typing mistake in a row cannot pass as a document that gives no builds.
    JsonBody body = parse_json_body(text);
    if (body.error)
        qFatal("bad test document: %s", qPrintable(body.error->text()));
    return body.value;
}

// A present value passes through unchanged, even when it is empty, so "present but empty" and
// "absent" give different texts.
QString shown(const std::optional<QString>& v)
{
    return v ? *v : NONE;
}
QString shown(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Reads one field by name, so a table needs only one text column for the expected value. The names
// are those of the accessors of Build, not the manifest keys: the key "install_updater" is checked
// through "auto_update", and the key "preview" through "preview_url".
QString field_of(const Build& b, const QString& field)
{
    if (field == u"build_id")
        return b.build_id();
    if (field == u"project_id")
        return b.project_id();
    if (field == u"project_name")
        return b.project_name();
    if (field == u"mod_version")
        return b.mod_version();
    // Entries are joined as they stand between brackets, so blanks around an entry and an empty
    // last entry stay visible, as in "[2|]".
    if (field == u"compatible_rsi_versions")
        return u'[' + b.compatible_rsi_versions().join(u'|') + u']';
    if (field == u"download_url")
        return b.download_url();
    if (field == u"patchnotes_url")
        return shown(b.patchnotes_url());
    if (field == u"preview_url")
        return shown(b.preview_url());
    if (field == u"release_date")
        return shown(b.release_date());
    if (field == u"notes")
        return shown(b.notes());
    if (field == u"text")
        return shown(b.text());
    // The digest is a plain text, not an optional: a version without one gives an empty text here,
    // not the marker for none.
    if (field == u"sha256")
        return b.sha256();
    if (field == u"pinned")
        return shown(b.pinned());
    if (field == u"test")
        return shown(b.test());
    if (field == u"experimental")
        return shown(b.experimental());
    if (field == u"auto_update")
        return shown(b.auto_update());
    // An empty refusal means that nothing speaks against the build, and it is shown as none.
    if (field == u"refusal")
        return b.refusal().isEmpty() ? NONE : b.refusal();
    // A misspelt field name in a row stops the program. As qFatal() does not return, no value is
    // needed after it.
    qFatal("unknown field %s", qPrintable(field));
}

// The build id, and the version's "text" when it has one, to tell equal ids apart.
QStringList listed(const QList<Build>& builds)
{
    QStringList out;
    // A build "p:1.0" whose text is "a" is listed as "p:1.0 a", and without a text as "p:1.0".
    // Rows that compare equal versions rely on this label.
    for (const Build& b : builds)
        out.append(b.text() ? b.build_id() + u' ' + *b.text() : b.build_id());
    return out;
}

// Pieces are written as numbers without padding, so the key of "2024-03-01" reads "2024-3-1". The
// key of an unreadable date reads "0-0-0".
QString date_text(const DateKey& k)
{
    return k[0].to_string() + u'-' + k[1].to_string() + u'-' + k[2].to_string();
}

// A QSet has no defined order, so its members are sorted before they are compared with a list.
// Expected lists must therefore be written in sorted order too.
QStringList sorted(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}
} // namespace

// Qt Test finds the tests through the meta object: private slots run in the order of their
// declaration, and a slot whose name ends in _data is called to fill the table of its partner
// instead of running as a test. A new test must be declared here as a slot, and its table function
// must carry exactly the same name plus the suffix.
class TestBuildCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void offered_data();
    void offered();
    void fields_data();
    void fields();
    void failure_data();
    void failure();
    void tokens_data();
    void tokens();
    void hidden_ids_data();
    void hidden_ids();
    void version_key_data();
    void version_key();
    void date_key_data();
    void date_key();
    void equal_keys_keep_document_order();
    void display_key_orders_within_a_project();
    void fallback_placeholder();
    void deeply_nested_values_as_texts();
};

// Each row gives a manifest, the token text and the exact list of builds expected, in order. An
// empty list means "no builds and no failure", since offered() checks both.
void TestBuildCatalogue::offered_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("expected");

    // The values must be streamed in the order of the addColumn() calls, so the token goes in
    // before the expected list although it is the last argument. It comes last there because it
    // has a default, the empty token.
    const auto row
        = [](const char* name, const char* manifest, QStringList expected, const char* token = "") {
              QTest::newRow(name) << QByteArray(manifest) << QString::fromUtf8(token) << expected;
          };
    // A version that is offered, as text to splice into documents.
#define V(mv) "{\"active\":true,\"mod_version\":\"" mv "\",\"download_url\":\"https://x.test/a\"}"
// Adds a "text", which listed() prints after the id, so versions with equal numbers can be told
// apart. These macros join adjacent literals, so their arguments must be string literals, not
// variables.
#define VT(mv, t)                                                                                  \
    "{\"active\":true,\"mod_version\":\"" mv                                                       \
    "\",\"download_url\":\"https://x.test/a\",\"text\":\"" t "\"}"
// Adds a release date as well. The date itself is not printed by listed(), so the label shows
// which version landed where.
#define VD(mv, d, t)                                                                               \
    "{\"active\":true,\"mod_version\":\"" mv "\",\"download_url\":\"https://x.test/a\","           \
    "\"release_date\":\"" d "\",\"text\":\"" t "\"}"

    // Documents and projects of the wrong shape give no builds, without failing.
    row("no projects key", "{}", {});
    // The document itself need not be an object: a list, a text or a number simply has no
    // projects.
    row("document is an array", "[]", {});
    row("document is a string", "\"projects\"", {});
    row("document is a number", "3", {});
    // Empty values such as null, false, 0, 0.0, "" and {} count as an empty list. A number other
    // than zero, or true, is refused instead, as failure_data() shows.
    row("projects null", "{\"projects\":null}", {});
    row("projects false", "{\"projects\":false}", {});
    row("projects 0", "{\"projects\":0}", {});
    row("projects 0.0", "{\"projects\":0.0}", {});
    row("projects empty string", "{\"projects\":\"\"}", {});
    row("projects empty object", "{\"projects\":{}}", {});
    // The project inside would be offered if it stood in a list, so this row shows that the values
    // of an object are not walked.
    row("projects object of projects",
        "{\"projects\":{\"a\":{\"id\":\"a\",\"project_active\":true,\"versions\":[" V("1") "]}}}",
        {});
    // The text happens to hold a JSON list, but it is not parsed a second time.
    row("projects string", "{\"projects\":\"[]\"}", {});
    // Elements that are no objects are skipped one by one, among projects and among versions,
    // without losing the sound ones after them. Nested lists are not flattened: version 9 is
    // complete but stands in an inner list, so only 1 comes out.
    row("elements that are no objects",
        "{\"projects\":[1,\"p\",null,true,[],[{\"id\":\"n\"}],"
        "{\"id\":\"p\",\"project_active\":true,\"versions\":[2,\"v\",null,[" V("9") "]," V(
            "1") "]}]}",
        { QStringLiteral("p:1") });
    // All three projects are active and hold a good version, so only the missing or blank id keeps
    // them out. The id is judged after trimming.
    row("project without id or with blank id",
        "{\"projects\":[{\"project_active\":true,\"versions\":[" V(
            "1") "]},"
                 "{\"id\":\" \\t\",\"project_active\":true,\"versions\":[" V(
                     "1") "]},"
                          "{\"id\":\"\",\"project_active\":true,\"versions\":[" V("1") "]}]}",
        {});
    // An empty object, a text, 0 and an absent key all read as "no versions". The value 3 in the
    // same place makes the whole document fail.
    row("versions of the wrong shape",
        "{\"projects\":[{\"id\":\"a\",\"project_active\":true,\"versions\":{}},"
        "{\"id\":\"b\",\"project_active\":true,\"versions\":\"1.0\"},"
        "{\"id\":\"c\",\"project_active\":true,\"versions\":0},"
        "{\"id\":\"d\",\"project_active\":true}]}",
        {});

    // Flags: counts as true.
    row("project_active variants",
        "{\"projects\":[{\"id\":\"zero\",\"project_active\":0,\"versions\":[" V(
            "1") "]},"
                 "{\"id\":\"absent\",\"versions\":[" V(
                     "1") "]},"
                          "{\"id\":\"empty\",\"project_active\":[],\"versions\":[" V(
                              "1") "]},"
                                   "{\"id\":\"strfalse\",\"project_active\":\"false\",\"versions\":"
                                   "[" V("1") "]},"
                                              "{\"id\":\"str0\",\"project_active\":\"0\","
                                              "\"versions\":[" V(
                                                  "1") "]},"
                                                       "{\"id\":\"minus\",\"project_active\":-1,"
                                                       "\"versions\":[" V("1") "]}]}",
        { QStringLiteral("minus:1"), QStringLiteral("str0:1"), QStringLiteral("strfalse:1") });
    // Versions 1 to 5 carry 0, 0.0, null, no flag and {}, which count as false. Versions 6 to 9
    // carry "false", "0", [0] and 0.5, which count as true: a text or list counts by being
    // non-empty, not by what it says. The survivors come out as 9, 8, 7, 6 because the higher
    // version goes first.
    row("active variants",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":["
        "{\"active\":0,\"mod_version\":\"1\",\"download_url\":\"u\"},"
        "{\"active\":0.0,\"mod_version\":\"2\",\"download_url\":\"u\"},"
        "{\"active\":null,\"mod_version\":\"3\",\"download_url\":\"u\"},"
        "{\"mod_version\":\"4\",\"download_url\":\"u\"},"
        "{\"active\":{},\"mod_version\":\"5\",\"download_url\":\"u\"},"
        "{\"active\":\"false\",\"mod_version\":\"6\",\"download_url\":\"u\"},"
        "{\"active\":\"0\",\"mod_version\":\"7\",\"download_url\":\"u\"},"
        "{\"active\":[0],\"mod_version\":\"8\",\"download_url\":\"u\"},"
        "{\"active\":0.5,\"mod_version\":\"9\",\"download_url\":\"u\"}]}]}",
        { QStringLiteral("p:9"), QStringLiteral("p:8"), QStringLiteral("p:7"),
            QStringLiteral("p:6") });
    // A version needs a version text and a download address that are not blank after trimming. The
    // ideographic space U+3000 counts as white space too, so version 4 drops out and only 5
    // remains.
    row("versions without version text or download address",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":["
        "{\"active\":true,\"mod_version\":\"1\"},"
        "{\"active\":true,\"mod_version\":\"2\",\"download_url\":\"\"},"
        "{\"active\":true,\"mod_version\":\"3\",\"download_url\":\" \\n\\t\"},"
        "{\"active\":true,\"mod_version\":\"4\",\"download_url\":\"\\u3000\"},"
        "{\"active\":true,\"download_url\":\"u\"},"
        "{\"active\":true,\"mod_version\":\"  \",\"download_url\":\"u\"},"
        "{\"active\":true,\"mod_version\":\"\",\"download_url\":\"u\"}," V("5") "]}]}",
        { QStringLiteral("p:5") });

    // Duplicate keys: the last one counts, at every level.
    row("duplicate projects key",
        "{\"projects\":[{\"id\":\"first\",\"project_active\":true,\"versions\":[" V(
            "1") "]}],"
                 "\"projects\":[{\"id\":\"second\",\"project_active\":true,\"versions\":[" V(
                     "1") "]}]}",
        { QStringLiteral("second:1") });
    // The second value, false, replaces the first, so the project is off.
    row("duplicate flag in project",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"project_active\":false,"
        "\"versions\":[" V("1") "]}]}",
        {});
    // The first version ends up as 2. The second ends up with an empty address and drops out,
    // although its first address was usable.
    row("duplicate keys in version",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":["
        "{\"active\":true,\"mod_version\":\"1\",\"mod_version\":\"2\",\"download_url\":\"u\"},"
        "{\"active\":true,\"mod_version\":\"3\",\"download_url\":\"u\",\"download_url\":\"\"}]}]}",
        { QStringLiteral("p:2") });
    // Equal versions are not merged: both builds have the id "p:1.0" and stay in document order. A
    // build id is therefore not unique within a result.
    row("same version twice keeps both",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" VT("1.0", "a") "," VT(
            "1.0", "b") "]}]}",
        { QStringLiteral("p:1.0 a"), QStringLiteral("p:1.0 b") });

    // Hidden projects and tokens.
    const char* hidden
        = "{\"projects\":["
          "{\"id\":\"secret\",\"experimental\":true,\"project_active\":false,"
          "\"versions\":[" V(
              "1") "]},"
                   "{\"id\":\"Shown\",\"experimental\":true,\"project_active\":true,"
                   "\"versions\":[" V(
                       "1") "]},"
                            "{\"id\":\"plain\",\"project_active\":false,\"versions\":[" V(
                                "1") "]}]}";
    // Without a token both hidden projects stay out, although "Shown" is active: for a hidden
    // project "project_active" is not enough. "plain" is not hidden but inactive.
    row("hidden without token", hidden, {});
    // "secret" has "project_active" false and is still offered, so for a hidden project the
    // matching token takes the place of that flag.
    row("upper-case token unlocks lower-case id", hidden, { QStringLiteral("secret:1") }, "SECRET");
    // Both the token and the id are compared in lower case, but the build id keeps the spelling of
    // the document.
    row("token is compared in lower case", hidden, { QStringLiteral("Shown:1") }, "shown");
    // Runs of separators give no empty tokens. The order of the result comes from the project
    // names, not from the order of the tokens.
    row("tokens in any mix of separators", hidden,
        { QStringLiteral("secret:1"), QStringLiteral("Shown:1") }, " ,;secret ;\t\n,, shown;");
    // A token only unlocks hidden projects. It does not replace "project_active" for an ordinary
    // one.
    row("token does not offer an inactive ordinary project", hidden, {}, "plain");
    // "secre" is a beginning of "secret", and "shownx" is longer than "shown"; neither unlocks
    // anything.
    row("token must match the whole id", hidden, {}, "secre shownx");
    // The text "false" is not empty, so the flag counts as true and the project is hidden even
    // though it is active.
    row("experimental as string false is hidden",
        "{\"projects\":[{\"id\":\"x\",\"experimental\":\"false\",\"project_active\":true,"
        "\"versions\":[" V("1") "]}]}",
        {});
    // The values 3 and true would make the document fail if they were looked at. The check whether
    // a project is offered must therefore come before the check of its versions, or one locked
    // project would take "p" down with it.
    row("versions of a locked hidden project are not walked",
        "{\"projects\":[{\"id\":\"h\",\"experimental\":true,\"versions\":3},"
        "{\"id\":\"off\",\"versions\":true},"
        "{\"id\":\"p\",\"project_active\":true,\"versions\":[" V("1") "]}]}",
        { QStringLiteral("p:1") });

    // Order of versions.
    row("2.1, then 2.0 before 2.0.1",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" V("2.0.1") "," V(
            "2.0") "," V("2.1") "]}]}",
        { QStringLiteral("p:2.1"), QStringLiteral("p:2.0"), QStringLiteral("p:2.0.1") });
    // Numbers are compared piece by piece with the higher one first, but when one key is the
    // beginning of another, the shorter goes first. So 2 leads, 2.1 beats 2.0 at the second piece,
    // and 2.0 goes before 2.0.0.
    row("prefix first: 2 before 2.1, 2.0 before 2.0.0",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" V("2.0.0") "," V(
            "2.1") "," V("2.0") "," V("2") "]}]}",
        { QStringLiteral("p:2"), QStringLiteral("p:2.1"), QStringLiteral("p:2.0"),
            QStringLiteral("p:2.0.0") });
    // Compared as text, "9.9" would go before "10.0" and "1.9" before "1.10".
    row("numbers, not text",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" V("9.9") "," V(
            "10.0") "," V("1.10") "," V("1.9") "]}]}",
        { QStringLiteral("p:10.0"), QStringLiteral("p:9.9"), QStringLiteral("p:1.10"),
            QStringLiteral("p:1.9") });
    // "nightly" has no digits and gets the key 0. That is lower than 1.0, and it is the beginning
    // of the key 0.5, so it goes ahead of that one.
    row("no digits after 1.x, before 0.5",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" V("0.5") "," V(
            "nightly") "," V("1.0") "]}]}",
        { QStringLiteral("p:1.0"), QStringLiteral("p:nightly"), QStringLiteral("p:0.5") });
    // "v2.1", "2.1-beta3" and "2.1.x.4" all get the key 2.1 and so keep their document order,
    // ahead of 2.0.
    row("suffixes and prefixes",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" V("2.0") "," V(
            "v2.1") "," V("2.1-beta3") "," V("2.1.x.4") "]}]}",
        { QStringLiteral("p:v2.1"), QStringLiteral("p:2.1-beta3"), QStringLiteral("p:2.1.x.4"),
            QStringLiteral("p:2.0") });
    // The values lie around the limit of an unsigned 64-bit number, 18446744073709551615. Wrapped
    // to 64 bits the two larger ones would become 1 and 0 and sort last; cut off at the limit, all
    // three would be equal.
    row("numbers beyond 64 bits",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" V(
            "184467440737095516"
            "16") "," V("18446744073709551617") "," V("18446744073709551615") "]}]}",
        { QStringLiteral("p:18446744073709551617"), QStringLiteral("p:18446744073709551616"),
            QStringLiteral("p:18446744073709551615") });

    // Order of dates among equal versions.
    row("newer date first, undated and unreadable last in document order",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" VT(
            "1.0", "none") "," VD("1.0", "2024-01-05", "jan") "," VD("1.0", "2024/03/01",
            "slashes") "," VD("1.0", "2024-03-01", "mar") "," VD("1.0", "2023-12-31", "dec") "]}]}",
        { QStringLiteral("p:1.0 mar"), QStringLiteral("p:1.0 jan"), QStringLiteral("p:1.0 dec"),
            QStringLiteral("p:1.0 none"), QStringLiteral("p:1.0 slashes") });
    // All three texts read as the date 2024-1-5: padding, outer blanks and a leading plus make no
    // difference, so the keys are equal and b, a, c stays as written.
    row("equal dates keep document order",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" VD("1.0", "2024-1-5",
            "b") "," VD("1.0", " 2024-01-05 ", "a") "," VD("1.0", "2024-+1-05", "c") "]}]}",
        { QStringLiteral("p:1.0 b"), QStringLiteral("p:1.0 a"), QStringLiteral("p:1.0 c") });
    // The date only breaks ties between equal versions: 2.0 from 2020 goes before 1.0 from 2030.
    row("version decides before date",
        "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"versions\":[" VD(
            "1.0", "2030-01-01", "new") "," VD("2.0", "2020-01-01", "old") "]}]}",
        { QStringLiteral("p:2.0 old"), QStringLiteral("p:1.0 new") });

    // Order of projects.
    row("pinned first, then name without case, versions across equal names",
        "{\"projects\":["
        "{\"id\":\"b\",\"name\":\"beta\",\"project_active\":true,\"versions\":[" V(
            "9") "]},"
                 "{\"id\":\"a1\",\"name\":\"alpha\",\"project_active\":true,\"versions\":[" V(
                     "1") "," V("3") "]},"
                                     "{\"id\":\"a2\",\"name\":\"ALPHA\",\"project_active\":true,"
                                     "\"versions\":[" V(
                                         "2") "]},"
                                              "{\"id\":\"z\",\"name\":\"zulu\",\"pinned\":"
                                              "\"false\",\"project_active\":true,"
                                              "\"versions\":[" V("1") "]}]}",
        { QStringLiteral("z:1"), QStringLiteral("a1:3"), QStringLiteral("a2:2"),
            QStringLiteral("a1:1"), QStringLiteral("b:9") });
    // The sort uses the name after the id has stood in for a missing or blank one. The names
    // compared are "a" for z, "b" for b and "m" for m, which gives z, b, m.
    row("name absent or blank sorts by id",
        "{\"projects\":["
        "{\"id\":\"m\",\"name\":\"  \",\"project_active\":true,\"versions\":[" V(
            "1") "]},"
                 "{\"id\":\"z\",\"name\":\"a\",\"project_active\":true,\"versions\":[" V(
                     "1") "]},"
                          "{\"id\":\"b\",\"project_active\":true,\"versions\":[" V("1") "]}]}",
        { QStringLiteral("z:1"), QStringLiteral("b:1"), QStringLiteral("m:1") });
    // In lower case both names begin with U+00E9, so the second letter decides and "c" goes before
    // "m". Without lower-casing U+00C9 would sort before U+00E9 and the order would be reversed.
    row("Unicode lower-casing",
        "{\"projects\":["
        "{\"id\":\"e1\",\"name\":\"\\u00c9mile\",\"project_active\":true,\"versions\":[" V(
            "1") "]},"
                 "{\"id\":\"e2\",\"name\":\"\\u00e9clair\",\"project_active\":true,\"versions\":"
                 "[" V("1") "]}]}",
        { QStringLiteral("e2:1"), QStringLiteral("e1:1") });
    // U+1D538 is stored in a QString as two units, the first of them 0xD835. Compared unit by unit
    // it would go before the wide letter at U+FF21; compared by code point it goes after it.
    row("names compare by code point",
        "{\"projects\":["
        "{\"id\":\"math\",\"name\":\"\\ud835\\udd38\",\"project_active\":true,\"versions\":[" V(
            "1") "]},"
                 "{\"id\":\"wide\",\"name\":\"\\uff21\",\"project_active\":true,\"versions\":[" V(
                     "1") "]},"
                          "{\"id\":\"latin\",\"name\":\"z\",\"project_active\":true,\"versions\":"
                          "[" V("1") "]}]}",
        { QStringLiteral("latin:1"), QStringLiteral("wide:1"), QStringLiteral("math:1") });
#undef V
#undef VT
#undef VD
}

// Runs once for each row of offered_data(), through the same parser call that the other manifest
// tests use.
void TestBuildCatalogue::offered()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, token);
    QFETCH(QStringList, expected);
    const BuildList result = parse_manifest_builds(doc(manifest), token);
    // Checked before the builds, so a refused document, which has no builds either, cannot pass
    // for one that merely offers nothing.
    QCOMPARE(shown(result.failure), NONE);
    QCOMPARE(listed(result.builds), expected);
}

// Each row sets up one project with one version and names the single field to look at. The marker
// for no build as expected value means that the version must be dropped.
void TestBuildCatalogue::fields_data()
{
    // One project holding one version: `project` adds keys to {"id":"p","project_active":true},
    // `version` replaces the default version. The token "p" is always given.
    QTest::addColumn<QByteArray>("project");
    // An empty text in this column makes fields() use its default version, "1.0" with the address
    // "u".
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // The expected value is a QString rather than a literal, so the markers and the refusal texts
    // can be passed as they are.
    const auto row = [](const char* name, const char* project, const char* version,
                         const char* field, const QString& expected) {
        QTest::newRow(name) << QByteArray(project) << QByteArray(version)
                            << QString::fromLatin1(field) << expected;
    };
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    const char* base = "";
// The extra keys are spliced in after the required ones, so the argument must be empty or begin
// with a comma.
#define VER(extra) "{\"active\":true,\"mod_version\":\"1.0\",\"download_url\":\"u\"" extra "}"
// The value is raw JSON: MV("2") gives a number, while a text needs its own escaped quotes inside
// the argument.
#define MV(value) "{\"active\":true,\"mod_version\":" value ",\"download_url\":\"u\"}"

    // Project keys.
    row("id kept in its own case", "{\"id\":\" MiXed \"}", base, "build_id", s("MiXed:1.0"));
    // A number is accepted as an id and is turned into its text form.
    row("id integer", "{\"id\":7}", base, "project_id", s("7"));
    // A number with a point keeps it, so 2.0 gives the id "2.0" and not "2". The two forms would
    // be different projects.
    row("id 2.0 keeps its point", "{\"id\":2.0}", base, "build_id", s("2.0:1.0"));
    // The text is made from the value, not copied from the document, so the trailing zero of 2.50
    // is lost.
    row("id 2.50", "{\"id\":2.50}", base, "project_id", s("2.5"));
    row("id negative", "{\"id\":-3}", base, "project_id", s("-3"));
    row("name absent", "{}", base, "project_name", s("p"));
    row("name empty", "{\"name\":\"\"}", base, "project_name", s("p"));
    // The no-break space U+00A0 is trimmed as well. Nothing remains, and the id takes the place of
    // the name.
    row("name blank", "{\"name\":\" \\u00a0\\t\"}", base, "project_name", s("p"));
    row("name trimmed", "{\"name\":\"  Nice Mod \\n\"}", base, "project_name", s("Nice Mod"));
    row("name number 2.0", "{\"name\":2.0}", base, "project_name", s("2.0"));
    // The number 0 is a name, "0", and does not fall back to the id. Optional texts such as
    // "patchnotes_url" treat 0 as absent instead.
    row("name number 0", "{\"name\":0}", base, "project_name", s("0"));
    row("pinned string false", "{\"pinned\":\"false\"}", base, "pinned", s("true"));
    row("pinned string 0", "{\"pinned\":\"0\"}", base, "pinned", s("true"));
    row("pinned 0", "{\"pinned\":0}", base, "pinned", s("false"));
    row("pinned 0.0", "{\"pinned\":0.0}", base, "pinned", s("false"));
    row("pinned empty object", "{\"pinned\":{}}", base, "pinned", s("false"));
    // A list counts as true as soon as it has an element, whatever that element is.
    row("pinned [false]", "{\"pinned\":[false]}", base, "pinned", s("true"));
    row("pinned null", "{\"pinned\":null}", base, "pinned", s("false"));
    row("test absent", "{}", base, "test", s("false"));
    row("test 1", "{\"test\":1}", base, "test", s("true"));
    row("test empty string", "{\"test\":\"\"}", base, "test", s("false"));
    // Any text that is not empty sets the flag, even "no". The build can only be seen because
    // fields() passes the token "p".
    row("experimental unlocked", "{\"experimental\":\"no\"}", base, "experimental", s("true"));
    row("experimental absent", "{}", base, "experimental", s("false"));

    // Version keys. The number text form reaches the build unchanged.
    row("mod_version 2", "{}", MV("2"), "build_id", s("p:2"));
    // Kept apart from the integer 2, which reads "2". Code that compares version texts sees two
    // different versions.
    row("mod_version 2.0", "{}", MV("2.0"), "mod_version", s("2.0"));
    row("mod_version 2.50", "{}", MV("2.50"), "mod_version", s("2.5"));
    row("mod_version -3", "{}", MV("-3"), "mod_version", s("-3"));
    row("mod_version 0", "{}", MV("0"), "mod_version", s("0"));
    row("mod_version 0.1", "{}", MV("0.1"), "mod_version", s("0.1"));
    // A number with an exponent is a floating-point value, so it is written as one: 1e2 becomes
    // "100.0".
    row("mod_version 1e2", "{}", MV("1e2"), "mod_version", s("100.0"));
    // The largest unsigned 64-bit value must keep every digit. Read as a floating-point number it
    // would be rounded.
    row("mod_version largest unsigned", "{}", MV("18446744073709551615"), "mod_version",
        s("18446744073709551615"));
    // The other end of the integer range must also come through digit by digit.
    row("mod_version smallest signed", "{}", MV("-9223372036854775808"), "mod_version",
        s("-9223372036854775808"));
    row("mod_version trimmed", "{}", MV("\" 1.2 \\t\""), "build_id", s("p:1.2"));
    row("mod_version blank", "{}", MV("\" \""), "build_id", NO_BUILD);
    row("mod_version empty", "{}", MV("\"\""), "build_id", NO_BUILD);
    row("mod_version absent", "{}", "{\"active\":true,\"download_url\":\"u\"}", "build_id",
        NO_BUILD);
    row("active 0", "{}", "{\"active\":0,\"mod_version\":\"1\",\"download_url\":\"u\"}", "build_id",
        NO_BUILD);
    row("active string false", "{}",
        "{\"active\":\"false\",\"mod_version\":\"1\",\"download_url\":\"u\"}", "build_id",
        s("p:1"));
    row("install_updater absent", "{}", VER(""), "auto_update", s("false"));
    row("install_updater string false", "{}", VER(",\"install_updater\":\"false\""), "auto_update",
        s("true"));
    row("install_updater 0", "{}", VER(",\"install_updater\":0"), "auto_update", s("false"));
    row("install_updater 1", "{}", VER(",\"install_updater\":1"), "auto_update", s("true"));
    // These entries are neither trimmed nor filtered: " 2.1 " keeps its blanks and the empty text
    // stays as the last entry. Numbers follow the same text rule as "mod_version", so 2.50 becomes
    // "2.5".
    row("compatible untrimmed text forms", "{}",
        VER(",\"compatible_rsi_versions\":[\"2.1.0\",\" 2.1 \",2,2.0,2.50,-3,\"\"]"),
        "compatible_rsi_versions", s("[2.1.0| 2.1 |2|2.0|2.5|-3|]"));
    // A value of the wrong shape gives an empty list, not a list with one entry. The build stays
    // offered.
    row("compatible as a string", "{}", VER(",\"compatible_rsi_versions\":\"2.1.0\""),
        "compatible_rsi_versions", s("[]"));
    row("compatible as an object", "{}", VER(",\"compatible_rsi_versions\":{\"a\":\"2.1.0\"}"),
        "compatible_rsi_versions", s("[]"));
    // Even a number other than zero is tolerated here, while the same value under "versions" makes
    // the document fail.
    row("compatible as a number", "{}", VER(",\"compatible_rsi_versions\":3"),
        "compatible_rsi_versions", s("[]"));
    row("compatible absent", "{}", VER(""), "compatible_rsi_versions", s("[]"));
    row("download_url trimmed", "{}",
        "{\"active\":true,\"mod_version\":\"1\",\"download_url\":\"  https://x.test/a \\r\\n\"}",
        "download_url", s("https://x.test/a"));
    row("download_url number", "{}", "{\"active\":true,\"mod_version\":\"1\",\"download_url\":5}",
        "download_url", s("5"));
    row("download_url absent", "{}", "{\"active\":true,\"mod_version\":\"1\"}", "build_id",
        NO_BUILD);
    // The em space U+2003 is trimmed like a plain blank, so the address is blank and the version
    // is dropped.
    row("download_url blank", "{}",
        "{\"active\":true,\"mod_version\":\"1\",\"download_url\":\" \\u2003\"}", "build_id",
        NO_BUILD);
    row("patchnotes absent", "{}", VER(""), "patchnotes_url", NONE);
    row("patchnotes empty", "{}", VER(",\"patchnotes_url\":\"\""), "patchnotes_url", NONE);
    // Empty values, among them 0, null, "" and an empty list, mean that an optional text is
    // absent.
    row("patchnotes 0", "{}", VER(",\"patchnotes_url\":0"), "patchnotes_url", NONE);
    row("patchnotes null", "{}", VER(",\"patchnotes_url\":null"), "patchnotes_url", NONE);
    // Whether the text is absent is decided before trimming: two blanks are not empty, so the
    // value is present and then trimmed to nothing. The expected empty text differs from the
    // marker for none.
    row("patchnotes blank is an empty text", "{}", VER(",\"patchnotes_url\":\"  \""),
        "patchnotes_url", QString());
    row("patchnotes trimmed", "{}", VER(",\"patchnotes_url\":\" https://x.test/n \""),
        "patchnotes_url", s("https://x.test/n"));
    row("preview from key preview", "{}", VER(",\"preview\":\"https://x.test/p\""), "preview_url",
        s("https://x.test/p"));
    // The accessor is called preview_url, but the manifest key is "preview"; a key named like the
    // accessor is ignored.
    row("preview_url key is not read", "{}", VER(",\"preview_url\":\"https://x.test/p\""),
        "preview_url", NONE);
    // The value is only turned into text here. Whether it reads as a date matters only to the sort
    // key.
    row("release_date number", "{}", VER(",\"release_date\":2024"), "release_date", s("2024"));
    row("release_date trimmed", "{}", VER(",\"release_date\":\" 2024-01-05 \""), "release_date",
        s("2024-01-05"));
    row("notes 2.0", "{}", VER(",\"notes\":2.0"), "notes", s("2.0"));
    row("notes empty array", "{}", VER(",\"notes\":[]"), "notes", NONE);
    row("text trimmed", "{}", VER(",\"text\":\"\\n a <b> \""), "text", s("a <b>"));
    // No digest reads as none, not as the text "null".
    row("sha256 absent", "{}", VER(""), "sha256", QString());
    row("sha256 null", "{}", VER(",\"sha256\":null"), "sha256", QString());
    // The digest is trimmed but keeps its own case. Whether it is well formed is reported apart
    // from this, through the refusal.
    row("sha256 trimmed", "{}", VER(",\"sha256\":\" AB12 \""), "sha256", s("AB12"));
#undef VER
    // What no check could vouch for is refused, never installed unchecked.
#define SAFE(rest)                                                                                 \
    "{\"active\":true,\"mod_version\":\"1.0\",\"download_url\":\"https://x.test/b\"" rest "}"
// 64 hex digits, the length of a SHA-256 digest as text. It is a literal so that it can be spliced
// into the rows, with or without something around it.
#define HEX "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    // The https address gives no reason to refuse, so in the rows built with SAFE the digest or
    // size alone decides. A refused build is still in the list and carries its reason, otherwise
    // these rows would see no build at all.
    row("refusal: none", "{}", SAFE(""), "refusal", NONE);
    row("refusal: digest and size fine", "{}", SAFE(",\"sha256\":\" " HEX "\",\"size\":12"),
        "refusal", NONE);
    // Four groups of 16 digits, the first in upper case: the check accepts both cases.
    row("refusal: digest upper case", "{}",
        SAFE(",\"sha256\":\"ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789\""),
        "refusal", NONE);
    // A prefix is not stripped; the value must consist of the digits alone.
    row("refusal: digest with a prefix", "{}", SAFE(",\"sha256\":\"sha256:" HEX "\""), "refusal",
        BUILD_BAD_DIGEST_TEXT);
    // The leading 0 is missing, which leaves 63 digits, one too few.
    row("refusal: digest of 63 digits", "{}",
        SAFE(",\"sha256\":\"123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\""),
        "refusal", BUILD_BAD_DIGEST_TEXT);
    // A number is not ignored as if the digest were absent. It counts as a digest that cannot be
    // right.
    row("refusal: digest a number", "{}", SAFE(",\"sha256\":12"), "refusal", BUILD_BAD_DIGEST_TEXT);
    // Null counts as "no size given", not as a wrong size.
    row("refusal: size null", "{}", SAFE(",\"size\":null"), "refusal", NONE);
    // Sizes are strict: a text is not converted to a number, although version texts and addresses
    // accept numbers freely.
    row("refusal: size a string", "{}", SAFE(",\"size\":\"12\""), "refusal", BUILD_BAD_SIZE_TEXT);
    row("refusal: size a fraction", "{}", SAFE(",\"size\":12.5"), "refusal", BUILD_BAD_SIZE_TEXT);
    row("refusal: size negative", "{}", SAFE(",\"size\":-12"), "refusal", BUILD_BAD_SIZE_TEXT);
    row("refusal: plain http", "{}",
        "{\"active\":true,\"mod_version\":\"1.0\",\"download_url\":\"http://x.test/b\"}", "refusal",
        BUILD_INSECURE_ADDRESS_TEXT);
#undef HEX
#undef SAFE
#undef MV
}

// Builds a manifest around one project and one version, parses it and compares a single field.
void TestBuildCatalogue::fields()
{
    QFETCH(QByteArray, project);
    QFETCH(QByteArray, version);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    // The keys of the row overwrite these defaults, so a row that gives an "id" replaces "p" and
    // one that gives other keys keeps it.
    Json p = doc("{\"id\":\"p\",\"project_active\":true}");
    p.update(doc(project));
    // Set after the update, so the versions come from the version column or the default, whatever
    // the project column holds.
    p["versions"] = Json::array({ version.isEmpty()
            ? doc("{\"active\":true,\"mod_version\":\"1.0\",\"download_url\":\"u\"}")
            : doc(version) });
    Json manifest = Json::object();
    manifest["projects"] = Json::array({ p });

    // The token unlocks the rows that mark project "p" as experimental. For an ordinary project it
    // changes nothing.
    const BuildList result = parse_manifest_builds(manifest, QStringLiteral("p"));
    QCOMPARE(shown(result.failure), NONE);
    QVERIFY(result.builds.size() <= 1);
    // The check for an empty list must come first, as first() needs at least one element.
    QCOMPARE(result.builds.isEmpty() ? NO_BUILD : field_of(result.builds.first(), field), expected);
}

// These shapes refuse the whole document. The columns hold the manifest, the token and the exact
// reason, which quotes the value found.
void TestBuildCatalogue::failure_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("reason");

    // Any number other than zero is refused, the fraction -0.5 below included. 0 and 0.0 pass as
    // an empty list in offered_data().
    QTest::newRow("projects 3") << QByteArray("{\"projects\":3}") << QString()
                                << QStringLiteral("\"projects\" is not a list but 3");
    QTest::newRow("projects true") << QByteArray("{\"projects\":true}") << QString()
                                   << QStringLiteral("\"projects\" is not a list but true");
    QTest::newRow("projects -0.5") << QByteArray("{\"projects\":-0.5}") << QString()
                                   << QStringLiteral("\"projects\" is not a list but -0.5");
    // The reason names the project at fault, not the sound one before it.
    QTest::newRow("versions 3 of an offered project")
        << QByteArray("{\"projects\":[{\"id\":\"ok\",\"project_active\":true,\"versions\":[]},"
                      "{\"id\":\"p\",\"project_active\":true,\"versions\":3}]}")
        << QString() << QStringLiteral("\"versions\" of project \"p\" is not a list but 3");
    // The token "h" unlocks "H", so its versions are looked at and refused. The same project
    // without the token would be skipped. The reason keeps the upper-case spelling of the id.
    QTest::newRow("versions true of an unlocked hidden project")
        << QByteArray("{\"projects\":[{\"id\":\"H\",\"experimental\":1,\"versions\":true}]}")
        << QStringLiteral("h")
        << QStringLiteral("\"versions\" of project \"H\" is not a list but true");
    // The reason quotes only the first 60 characters of an id and adds an ellipsis, so 500
    // characters in the document do not end up in the message.
    const QByteArray long_id(500, 'x');
    QTest::newRow("long project id is shortened")
        << QByteArray("{\"projects\":[{\"id\":\"" + long_id
               + "\",\"project_active\":1,\"versions\":2.5}]}")
        << QString()
        << QStringLiteral("\"versions\" of project \"%1…\" is not a list but 2.5")
               .arg(QString(60, u'x'));
}

// Besides the exact reason, the list must be empty: a refusal is not combined with a partial
// result.
void TestBuildCatalogue::failure()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, token);
    QFETCH(QString, reason);
    const BuildList result = parse_manifest_builds(doc(manifest), token);
    QCOMPARE(shown(result.failure), reason);
    QVERIFY(result.builds.isEmpty());
}

// The parser returns a set, which tokens() sorts, so the expected lists are in sorted order
// whatever the order in the token text.
void TestBuildCatalogue::tokens_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("null") << QString() << QStringList {};
    QTest::newRow("blank") << QStringLiteral(" \t\n ") << QStringList {};
    QTest::newRow("only separators") << QStringLiteral(",;, ;") << QStringList {};
    QTest::newRow("one, trimmed, lower-cased")
        << QStringLiteral("  SeCrEt ") << QStringList { QStringLiteral("secret") };
    // Each gap holds a different separator or a run of them, such as "\r\n" or ",;\t ;". A run
    // counts as one gap and leaves no empty token.
    QTest::newRow("every separator in runs")
        << QStringLiteral("a,b;c d\te\nf\r\ng,;\t ;h")
        << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
               QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"),
               QStringLiteral("h") };
    // No-break space, ideographic space and line separator split tokens as a plain blank does.
    QTest::newRow("Unicode white space separates")
        << QStringLiteral("a\u00a0b\u3000c\u2028d")
        << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
               QStringLiteral("d") };
    // Lower-casing makes all three the same token "x", and the set keeps it once.
    QTest::newRow("duplicates collapse")
        << QStringLiteral("X x,X") << QStringList { QStringLiteral("x") };
    // Hyphen, dot and bar belong to the token, so ids that contain them can be unlocked.
    QTest::newRow("other punctuation stays")
        << QStringLiteral("a-b.c|d") << QStringList { QStringLiteral("a-b.c|d") };
    QTest::newRow("Unicode lower-casing")
        << QStringLiteral("\u00c9T\u00c9") << QStringList { QStringLiteral("\u00e9t\u00e9") };
}

void TestBuildCatalogue::tokens()
{
    QFETCH(QString, token);
    QFETCH(QStringList, expected);
    QCOMPARE(sorted(parse_tokens(token)), expected);
}

// Lists the ids of hidden projects, whether or not they are active. Unlike the build list, this
// walk takes no token.
void TestBuildCatalogue::hidden_ids_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QStringList>("expected"); // { FAILS } when the walk is refused

    QTest::newRow("no projects") << QByteArray("{}") << QStringList {};
    // The element looks like a hidden project, but the document is a list and has no "projects"
    // key, so nothing is found and nothing fails.
    QTest::newRow("not an object")
        << QByteArray("[{\"id\":\"a\",\"experimental\":true}]") << QStringList {};
    // The same values that refuse the build list refuse this walk too.
    QTest::newRow("projects 3") << QByteArray("{\"projects\":3}") << QStringList { FAILS };
    QTest::newRow("projects true") << QByteArray("{\"projects\":true}") << QStringList { FAILS };
    QTest::newRow("projects {}") << QByteArray("{\"projects\":{}}") << QStringList {};
    // The value 3 under "versions" does no harm, as this walk does not look at versions. "off" has
    // the flag 0, and the blank and the missing id give nothing to list. The number 2.0 becomes
    // the id "2.0", which sorts ahead of "secret".
    QTest::newRow("hidden ids, lower-cased and trimmed, whatever else they hold")
        << QByteArray("{\"projects\":[7,{\"id\":\" SeCret \",\"experimental\":\"false\","
                      "\"project_active\":false,\"versions\":3},"
                      "{\"id\":\"plain\",\"project_active\":true},"
                      "{\"id\":\"off\",\"experimental\":0},"
                      "{\"id\":\"  \",\"experimental\":true},"
                      "{\"experimental\":true},"
                      "{\"id\":2.0,\"experimental\":[1]}]}")
        << QStringList { QStringLiteral("2.0"), QStringLiteral("secret") };
}

// An empty optional means that the walk was refused, while an empty set means that there are no
// hidden projects. The marker keeps the two apart.
void TestBuildCatalogue::hidden_ids()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QStringList, expected);
    const auto ids = experimental_project_ids_from_manifest(doc(manifest));
    QCOMPARE(ids ? sorted(*ids) : QStringList { FAILS }, expected);
}

// The expected text is the key written back with dots between its numbers, so "02.007" shows as
// "2.7".
void TestBuildCatalogue::version_key_data()
{
    QTest::addColumn<QString>("mod_version");
    QTest::addColumn<QString>("expected");

    // A text without any digits, and no text at all, give the single number 0 rather than an empty
    // key.
    QTest::newRow("null") << QString() << QStringLiteral("0");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("0");
    QTest::newRow("plain") << QStringLiteral("2.1.0") << QStringLiteral("2.1.0");
    // The 3 behind the suffix is not taken as a further number: once the walk has started with a
    // digit, it ends at the suffix.
    QTest::newRow("suffix") << QStringLiteral("2.1-beta3") << QStringLiteral("2.1");
    // The piece "x" ends the walk, so the 4 after it is lost.
    QTest::newRow("walk ends at a letter piece")
        << QStringLiteral("2.1.x.4") << QStringLiteral("2.1");
    // This text does not start with a digit. In that case all runs of digits are collected
    // wherever they stand: "v2.1" gives 2 and 1.
    QTest::newRow("prefix: every digit run") << QStringLiteral("v2.1") << QStringLiteral("2.1");
    QTest::newRow("runs anywhere") << QStringLiteral("beta-3 rc12") << QStringLiteral("3.12");
    QTest::newRow("no length limit") << QStringLiteral("1.2.3.4") << QStringLiteral("1.2.3.4");
    QTest::newRow("no digits") << QStringLiteral("nightly") << QStringLiteral("0");
    QTest::newRow("trimmed first") << QStringLiteral(" \u00a02.5 ") << QStringLiteral("2.5");
    QTest::newRow("leading zeros") << QStringLiteral("02.007") << QStringLiteral("2.7");
    // Nothing stands between the two dots, which ends the walk just as a letter does.
    QTest::newRow("empty piece ends walk") << QStringLiteral("3..4") << QStringLiteral("3");
    // The number must not be limited to a machine integer, or long version numbers would compare
    // wrongly.
    QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999999.1")
                                    << QStringLiteral("99999999999999999999999.1");
    // These are Arabic-Indic digits. Only ASCII digits count, so the text is treated as one
    // without digits.
    QTest::newRow("non-ASCII digits are no digits")
        << QStringLiteral("\u0663.\u0661") << QStringLiteral("0");
}

void TestBuildCatalogue::version_key()
{
    QFETCH(QString, mod_version);
    QFETCH(QString, expected);
    QCOMPARE(version_numbers_text(mod_version_sort_key(mod_version)), expected);
}

// A readable date has exactly three numbers separated by hyphens. Anything else gives 0-0-0, which
// sorts behind real dates when the newest goes first.
void TestBuildCatalogue::date_key_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("expected");

    QTest::newRow("null") << QString() << QStringLiteral("0-0-0");
    QTest::newRow("plain") << QStringLiteral("2024-03-01") << QStringLiteral("2024-3-1");
    // Month 13 and day 99 are kept, since the key serves only to compare dates.
    QTest::newRow("no range check") << QStringLiteral("2024-13-99") << QStringLiteral("2024-13-99");
    // Each piece is trimmed and may have one leading plus: " 2024 ", "+3" and "\t01\n" give 2024,
    // 3 and 1.
    QTest::newRow("white space and plus")
        << QStringLiteral(" 2024 -+3-\t01\n") << QStringLiteral("2024-3-1");
    QTest::newRow("Unicode white space")
        << QStringLiteral("\u30002024-1-1\u00a0") << QStringLiteral("2024-1-1");
    QTest::newRow("two pieces") << QStringLiteral("2024-03") << QStringLiteral("0-0-0");
    QTest::newRow("four pieces") << QStringLiteral("2024-03-01-1") << QStringLiteral("0-0-0");
    QTest::newRow("empty piece") << QStringLiteral("2024--01") << QStringLiteral("0-0-0");
    // The leading hyphen is a separator, not a sign. It leaves an empty piece in front and makes
    // four pieces in all.
    QTest::newRow("minus sign") << QStringLiteral("-2024-03-01") << QStringLiteral("0-0-0");
    QTest::newRow("plus alone") << QStringLiteral("+-1-1") << QStringLiteral("0-0-0");
    QTest::newRow("double plus") << QStringLiteral("++1-1-1") << QStringLiteral("0-0-0");
    // White space is allowed around a piece but not inside it.
    QTest::newRow("blank inside") << QStringLiteral("20 24-1-1") << QStringLiteral("0-0-0");
    // The last piece is "01T10:00", which is not a number, so a time stamp does not count as a
    // date.
    QTest::newRow("letters") << QStringLiteral("2024-03-01T10:00") << QStringLiteral("0-0-0");
    QTest::newRow("slashes") << QStringLiteral("2024/03/01") << QStringLiteral("0-0-0");
    QTest::newRow("fraction") << QStringLiteral("2024.5-1-1") << QStringLiteral("0-0-0");
    QTest::newRow("huge year") << QStringLiteral("123456789012345678901234-1-1")
                               << QStringLiteral("123456789012345678901234-1-1");
}

void TestBuildCatalogue::date_key()
{
    QFETCH(QString, date);
    QFETCH(QString, expected);
    QCOMPARE(date_text(safe_date_key(date)), expected);
}

void TestBuildCatalogue::equal_keys_keep_document_order()
{
    // Enough builds that an unstable sort would visibly reorder equal keys: two projects whose
    // names differ only in case, every fifth version newer than the rest.
    Json manifest = Json::object();
    // Filled in document order while the manifest is built. Together they form the expected
    // result: first all versions 2.0, then all versions 1.0.
    QStringList newer, older;
    for (const char* id : { "a", "b" }) {
        // In lower case both names are "same", so the two projects sort as one group and their
        // versions mix. The 2.0 versions of b go before the 1.0 versions of a.
        Json project = { { "id", id }, { "name", id[0] == 'a' ? "Same" : "sAME" },
            { "project_active", true }, { "versions", Json::array() } };
        for (int i = 0; i < 40; ++i) {
            const QString text = QString::fromLatin1(id) + QString::number(i);
            // With 40 versions for each project, i = 0, 5, ... 35 gives 8 times 2.0 and leaves 32
            // times 1.0. That makes 16 newer and 64 older builds in all.
            const char* version = i % 5 == 0 ? "2.0" : "1.0";
            // The label, such as "a5", is unique, so any change of order among equal versions
            // shows in the comparison.
            project["versions"].push_back({ { "active", true }, { "mod_version", version },
                { "download_url", "u" }, { "text", text.toStdString() } });
            (i % 5 == 0 ? newer : older)
                .append(
                    QString::fromLatin1(id) + u':' + QString::fromLatin1(version) + u' ' + text);
        }
        // The key does not exist before the first project; adding to the still empty value turns
        // it into a list.
        manifest["projects"].push_back(project);
    }
    const BuildList result = parse_manifest_builds(manifest, QString());
    QCOMPARE(listed(result.builds), newer + older);
}

void TestBuildCatalogue::display_key_orders_within_a_project()
{
    // Only version, date and the pinned flag vary. Everything else is fixed, so a difference in
    // the key can come only from these three.
    const auto build = [](const char* version, std::optional<QString> date, bool pinned) {
        const QString v = QString::fromLatin1(version);
        return Build(QStringLiteral("p:") + v, QStringLiteral("p"), QStringLiteral("P"), v, {},
            QStringLiteral("u"), std::nullopt, std::nullopt, std::move(date), std::nullopt,
            std::nullopt, pinned, false, false, false);
    };
    QList<Build> builds { build("2.0.1", std::nullopt, false),
        build("2.0", QStringLiteral("2024-01-01"), false),
        build("2.0", QStringLiteral("2024-02-01"), false), build("2.0", std::nullopt, false),
        build("0.1", std::nullopt, true), build("10", std::nullopt, false),
        build("beta", std::nullopt, false) };
    // The keys are compared with "less than", so whatever should be shown first must have the
    // smaller key.
    std::stable_sort(builds.begin(), builds.end(), [](const Build& a, const Build& b) {
        return build_display_sort_key(a) < build_display_sort_key(b);
    });
    QStringList order;
    for (const Build& b : builds)
        order.append(b.mod_version() + u'@' + b.release_date().value_or(QStringLiteral("-")));
    // The pinned 0.1 leads although its version is low, then comes 10. Among the builds of 2.0 the
    // newer date goes first and the undated one last. 2.0.1 follows, since its key begins with
    // that of 2.0, and "beta" with the key 0 ends the list.
    QCOMPARE(order,
        (QStringList { QStringLiteral("0.1@-"), QStringLiteral("10@-"),
            QStringLiteral("2.0@2024-02-01"), QStringLiteral("2.0@2024-01-01"),
            QStringLiteral("2.0@-"), QStringLiteral("2.0.1@-"), QStringLiteral("beta@-") }));
    // "2.00" reads as the numbers 2 and 0, and "x" is no date and counts like a missing one. Both
    // keys are therefore equal, not merely close in order.
    QVERIFY(build_display_sort_key(build("2.0", std::nullopt, false))
        == build_display_sort_key(build("2.00", QStringLiteral("x"), false)));
}

void TestBuildCatalogue::fallback_placeholder()
{
    const QList<Build> list = fallback_builds();
    // The size is checked before first() is called, which needs an element.
    QCOMPARE(list.size(), 1);
    const Build& b = list.first();
    QCOMPARE(b.build_id(), QStringLiteral("fallback:offline"));
    QCOMPARE(b.project_id(), QStringLiteral("offline"));
    QCOMPARE(b.project_name(), QStringLiteral("Offline"));
    // The version is a single em dash, U+2014, not a number.
    QCOMPARE(b.mod_version(), QStringLiteral("\u2014"));
    QVERIFY(b.compatible_rsi_versions().isEmpty());
    // The placeholder has no address, so code that downloads a build must not take it for a real
    // one.
    QVERIFY(b.download_url().isEmpty());
    QCOMPARE(b.patchnotes_url(), std::nullopt);
    QCOMPARE(b.preview_url(), std::nullopt);
    QCOMPARE(b.release_date(), std::nullopt);
    QCOMPARE(b.notes(), std::optional<QString>(QStringLiteral("Manifest could not be loaded.")));
    QCOMPARE(b.text(), std::nullopt);
    QVERIFY(b.pinned());
    QVERIFY(!b.test());
    QVERIFY(!b.experimental());
    QVERIFY(!b.auto_update());
}

void TestBuildCatalogue::deeply_nested_values_as_texts()
{
    // A document built in code can nest deeper than any parsed body may; where a text is
    // expected its text form is written without running out of stack.
    const int depth = 100000;
    // Builds the value from the inside out in a loop. The innermost list is the first level, so
    // the loop starts at 1; a depth of 3 would give [[[]]].
    auto nested = [depth] {
        Json value = Json::array();
        for (int i = 1; i < depth; ++i) {
            Json outer = Json::array();
            // The value is moved, not copied. A copy would duplicate the whole nest at every one
            // of the 100000 steps.
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        return value;
    };
    Json version = { { "active", true }, { "download_url", "u" } };
    version["mod_version"] = nested();
    version["compatible_rsi_versions"] = Json::array();
    version["compatible_rsi_versions"].push_back(nested());
    version["notes"] = nested();
    Json project = { { "project_active", true }, { "versions", Json::array() } };
    // The id is nested too, so the text form is also needed for the build id and, as there is no
    // name, for the project name.
    project["id"] = nested();
    project["versions"].push_back(std::move(version));
    Json manifest = Json::object();
    manifest["projects"].push_back(std::move(project));

    // The expected text is 100000 opening brackets followed by as many closing ones, without
    // blanks or commas.
    const QString text = QString(depth, u'[') + QString(depth, u']');
    const BuildList result = parse_manifest_builds(manifest, QString());
    QVERIFY(!result.failure);
    QCOMPARE(result.builds.size(), 1);
    const Build& b = result.builds.first();
    QCOMPARE(b.mod_version(), text);
    QCOMPARE(b.project_id(), text);
    QCOMPARE(b.compatible_rsi_versions(), QStringList { text });
    QCOMPARE(b.notes(), std::optional<QString>(text));

    // The same manifest is now refused because of its versions. This sends the deeply nested id
    // through the path that writes a reason as well.
    manifest["projects"][0]["versions"] = true;
    const BuildList refused = parse_manifest_builds(manifest, QString());
    QVERIFY(refused.failure);
    QVERIFY(refused.builds.isEmpty());
}

// The program runs with a core application only, so no display is needed. The generated file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestBuildCatalogue)
#include "tst_build_catalogue.moc"

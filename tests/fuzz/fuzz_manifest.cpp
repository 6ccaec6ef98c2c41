// A manifest body as the fetch gets it: strict UTF-8 and JSON first, then the value rules on
// every value of the document, the builds with and without tokens, and the hidden ids.
#include "fuzz_check.h"

#include "core/catalogue/build_catalogue.h"
#include "core/catalogue/compatibility.h"
#include "core/catalogue/manifest.h"

#include <QStringList>

#include <vector>

using jov::Json;

namespace {

// Holds the conversion functions to one another for a value of any JSON type, so it needs no
// expected result: the input is arbitrary, and only relations that must hold for every value can
// be checked.
void check_value_rules(const Json& value)
{
    const QString text = jov::text_form(value);
    // Only a string may have an empty text form; null, an empty array or an empty object must
    // still give some text.
    if (!value.is_string())
        FUZZ_CHECK(!text.isEmpty());
    const QString trimmed = jov::trimmed_text(value);
    FUZZ_CHECK(trimmed == jov::trim_unicode(trimmed));
    FUZZ_CHECK(text.contains(trimmed));
    const QString optional = jov::optional_trimmed_text(value);
    // A value that does not count as true gives a null QString. QString compares null and empty as
    // equal, so a string of blanks satisfies this on either branch.
    FUZZ_CHECK(optional == (jov::counts_as_true(value) ? trimmed : QString()));

    const auto entries = jov::entry_walk(value);
    if (!entries) {
        // Only a number or boolean that counts as true may refuse to be walked, such as 3 or true.
        // 0 and false must be walkable and fall to the last branch with no entries.
        FUZZ_CHECK(jov::counts_as_true(value) && (value.is_number() || value.is_boolean()));
    } else if (value.is_array()) {
        FUZZ_CHECK(entries->size() == value.size());
    } else {
        FUZZ_CHECK(entries->empty());
    }
}

void check_build(const jov::Build& b)
{
    FUZZ_CHECK(!b.project_id().isEmpty() && b.project_id() == jov::trim_unicode(b.project_id()));
    FUZZ_CHECK(!b.project_name().isEmpty());
    FUZZ_CHECK(!b.mod_version().isEmpty() && b.mod_version() == jov::trim_unicode(b.mod_version()));
    FUZZ_CHECK(!b.download_url().isEmpty());
    FUZZ_CHECK(b.build_id() == b.project_id() + u':' + b.mod_version());
    for (const auto& optional :
        { b.patchnotes_url(), b.preview_url(), b.release_date(), b.notes(), b.text() }) {
        if (optional)
            FUZZ_CHECK(*optional == jov::trim_unicode(*optional));
    }
    const QStringList& listed = b.compatible_rsi_versions();
    // Taking the first listed version as the installed one makes an exact match certain, so the
    // status must be "ok". With an empty list 2.1.0 stands in, and nothing can match it. An empty
    // first entry is left unchecked.
    const QString installed = listed.isEmpty() ? QStringLiteral("2.1.0") : listed.first();
    const QString status = jov::compute_compat_status(installed, listed);
    if (listed.isEmpty())
        FUZZ_CHECK(status == QLatin1String("bad"));
    else if (!installed.isEmpty())
        FUZZ_CHECK(status == QLatin1String("ok"));
    (void)jov::build_display_sort_key(b);
}

void check_builds(const jov::BuildList& list)
{
    if (list.failure) {
        FUZZ_CHECK(list.builds.isEmpty() && !list.failure->isEmpty());
        return;
    }
    bool unpinned_seen = false;
    for (const jov::Build& b : list.builds) {
        check_build(b);
        // Pinned projects first.
        FUZZ_CHECK(!(b.pinned() && unpinned_seen));
        // Once set this stays set, so a pinned build after any unpinned one fails the check above:
        // pinned, unpinned, pinned stops at the third.
        unpinned_seen = unpinned_seen || !b.pinned();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const jov::JsonBody body = jov::parse_json_body(jov::fuzz::bytes_of(data, size));
    if (body.error) {
        FUZZ_CHECK(!body.error->kind.isEmpty() && !body.error->message.isEmpty());
        return 0;
    }
    const Json& doc = body.value;

    // Every value of the document, walked without recursion.
    std::vector<const Json*> pending { &doc };
    // The stack holds pointers into the document, which is not changed during the walk, so they
    // stay valid. Nesting depth costs heap and not call stack here.
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        check_value_rules(*value);
        if (value->is_structured()) {
            for (const Json& child : *value)
                pending.push_back(&child);
        }
    }

    // The document travels through a variant between the worker and the pages.
    FUZZ_CHECK(jov::json_from_variant(jov::json_to_variant(doc)) == doc);

    const auto hidden = jov::experimental_project_ids_from_manifest(doc);
    const jov::BuildList plain = jov::parse_manifest_builds(doc, QString());
    check_builds(plain);
    if (!hidden)
        FUZZ_CHECK(plain.failure.has_value());
    for (const jov::Build& b : plain.builds)
        FUZZ_CHECK(!b.experimental());
    if (hidden) {
        // Every hidden id as a token, in upper case and separated in every allowed way.
        const QStringList ids(hidden->begin(), hidden->end());
        // Ids "a" and "b" become "A, ;\tB", so the split must also cope with empty pieces between
        // separators.
        QString token = ids.join(QStringLiteral(", ;\t")).toUpper();
        const jov::BuildList unlocked = jov::parse_manifest_builds(doc, token);
        check_builds(unlocked);
        if (!unlocked.failure) {
            FUZZ_CHECK(!plain.failure);
            // Unlocking only adds builds of hidden projects.
            qsizetype ordinary = 0;
            for (const jov::Build& b : unlocked.builds) {
                if (b.experimental())
                    FUZZ_CHECK(hidden->contains(b.project_id().toLower()));
                else
                    ++ordinary;
            }
            // Counting the builds that are not experimental and comparing with the run without a
            // token shows that a token neither drops nor duplicates an ordinary build.
            FUZZ_CHECK(ordinary == plain.builds.size());
        }
    }
    return 0;
}

/*
 * Turns a parsed manifest into builds in a fixed order and answers smaller questions about the
 * same document, such as its hidden project ids and its digests. parse_manifest_builds walks
 * projects and then versions, skips entries that are not offered, and attaches to each build the
 * reason it cannot be installed, if there is one. The result is sorted by keys that put larger
 * numbers first; group_builds_for_display later regroups such a list by project with a shorter
 * key. Nothing is kept between calls, so each function depends only on its arguments.
 */
#include "core/catalogue/build_catalogue.h"

#include "core/net/address_policy.h"

#include <QUrl>

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace jov {

namespace {
// ASCII digits only, unlike QChar::isDigit, because WholeNumber::from_digits turns its input into
// Latin-1 and could not hold the digits of other scripts.
bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool is_token_separator(QChar c)
{
    return c == u',' || c == u';' || c.isSpace();
}

// The trimmed text form of a key; the empty text when the key is absent.
QString key_text(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? QString() : trimmed_text(*it);
}

// None when the value counts as false, otherwise its trimmed text form (which may be empty).
std::optional<QString> optional_key_text(const Json& object, const char* key)
{
    const Json& value = member(object, key);
    if (!counts_as_true(value))
        return std::nullopt;
    return trimmed_text(value);
}

// Texts from the document can be of any length; a failure description stays short.
// A "size" that is a whole number of bytes above zero; anything else announces nothing.
qint64 announced_size(const Json& version)
{
    // The upper limit keeps the cast to qint64 from turning negative. Negative numbers, fractions
    // and texts give 0, the same as no announcement; build_refusal is what tells a malformed size
    // from a missing one.
    const Json& size = member(version, "size");
    if (size.is_number_unsigned() && size.get<std::uint64_t>() > 0
        && size.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return qint64(size.get<std::uint64_t>());
    return 0;
}

// Why the version entry cannot be installed, whatever the launcher; empty when it can.
QString build_refusal(const Json& version, const QString& sha256, const QString& download_url)
{
    // An empty checksum passes here; only one that is present but cannot be normalized is refused.
    if (!sha256.isEmpty() && normalized_sha256(sha256).isEmpty())
        return BUILD_BAD_DIGEST_TEXT;
    const Json& size = member(version, "size");
    // Null and 0 pass, while 2.5, -1 or the text "100" are refused. A number above the signed
    // 64-bit range wraps to a negative one in get() and so is refused too.
    if (!size.is_null() && !(size.is_number_integer() && size.get<std::int64_t>() >= 0))
        return BUILD_BAD_SIZE_TEXT;
    if (!is_allowed_download_address(QUrl(download_url)))
        return BUILD_INSECURE_ADDRESS_TEXT;
    return {};
}

QString elided(const QString& text)
{
    // Counted in UTF-16 units: a text of 60 stays whole, one of 61 becomes its first 60 and the
    // ellipsis.
    constexpr qsizetype MAX = 60;
    return text.size() <= MAX ? text : text.left(MAX) + QStringLiteral("…");
}

QString not_a_list(const QString& what, const Json& value)
{
    return QStringLiteral("%1 is not a list but %2").arg(what, elided(text_form(value)));
}

// Whole numbers in a date: white space around and a leading plus sign are tolerated.
std::optional<WholeNumber> date_number(QStringView piece)
{
    QString text = trim_unicode(piece.toString());
    QStringView digits(text);
    // One plus sign at most: "+5" gives 5, but "++5" leaves "+5", which fails the digit test
    // below.
    if (digits.startsWith(u'+'))
        digits = digits.mid(1);
    // The empty case needs its own test, since all_of is true for an empty range and a lone "+"
    // would otherwise count as a number.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), is_digit))
        return std::nullopt;
    return WholeNumber::from_digits(digits);
}

// Compares by code point, not by UTF-16 unit: characters above U+FFFF come after U+E000..U+FFFF.
std::strong_ordering compare_code_points(QStringView a, QStringView b)
{
    // Surrogates (D800 to DFFF) move up to F800 to FFFF, and E000 to FFFF move down to D800 to
    // F7FF. U+1F600 starts with the unit D83D, which ranks as F83D and so comes after U+FFFD,
    // ranked F7FD.
    const auto rank = [](char16_t c) -> unsigned {
        if (c < 0xD800)
            return c;
        return c >= 0xE000 ? c - 0x800u : c + 0x2000u;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned ra = rank(a[i].unicode());
        const unsigned rb = rank(b[i].unicode());
        if (ra != rb)
            return ra <=> rb;
    }
    return a.size() <=> b.size();
}

// (not pinned, project name lower-cased, version negated, date negated).
struct CatalogueSortKey {
    // Stored inverted because false orders before true, which puts pinned projects first.
    bool not_pinned;
    QString name;
    NegatedNumbers version;
    NegatedNumbers date;

    // Written out by hand because the name must go through compare_code_points and not through
    // QString's own comparison. The first field that differs decides.
    friend std::strong_ordering operator<=>(const CatalogueSortKey& a, const CatalogueSortKey& b)
    {
        if (a.not_pinned != b.not_pinned)
            return a.not_pinned <=> b.not_pinned;
        if (const auto c = compare_code_points(a.name, b.name); c != 0)
            return c;
        if (const auto c = a.version <=> b.version; c != 0)
            return c;
        return a.date <=> b.date;
    }
};

// A missing or unreadable date becomes (0, 0, 0), which in negated order comes after every real
// date, so undated builds end up last among equal versions.
NegatedNumbers negated_date(const std::optional<QString>& date)
{
    const DateKey key = safe_date_key(date.value_or(QString()));
    return NegatedNumbers { VersionNumbers(key.begin(), key.end()) };
}

// Names differing only in case are equal here, so the builds of two such projects with the same
// pinning are interleaved by version. group_builds_for_display separates them again by id.
CatalogueSortKey catalogue_sort_key(const Build& b)
{
    return { !b.pinned(), b.project_name().toLower(),
        NegatedNumbers { mod_version_sort_key(b.mod_version()) }, negated_date(b.release_date()) };
}

// A stable sort, so builds with equal keys keep the order of the document.
QList<Build> sorted_for_catalogue(const QList<Build>& builds)
{
    // The keys are made once per build, and indices are sorted in place of the builds, so versions
    // and dates are not parsed again at each comparison. keys and builds must keep the same
    // positions.
    std::vector<CatalogueSortKey> keys;
    keys.reserve(static_cast<size_t>(builds.size()));
    for (const Build& b : builds)
        keys.push_back(catalogue_sort_key(b));
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t { 0 });
    std::stable_sort(
        order.begin(), order.end(), [&keys](size_t x, size_t y) { return keys[x] < keys[y]; });
    QList<Build> sorted;
    sorted.reserve(builds.size());
    for (size_t i : order)
        sorted.append(builds[static_cast<qsizetype>(i)]);
    return sorted;
}
} // namespace

// Stores what it is given without checking it; parse_manifest_builds works out the id and the
// refusal beforehand. The last three arguments may be left out, which means no checksum, no
// announced size and no refusal.
Build::Build(QString build_id, QString project_id, QString project_name, QString mod_version,
    QStringList compatible_rsi_versions, QString download_url,
    std::optional<QString> patchnotes_url, std::optional<QString> preview_url,
    std::optional<QString> release_date, std::optional<QString> notes, std::optional<QString> text,
    bool pinned, bool test, bool experimental, bool auto_update, QString sha256, qint64 size,
    QString refusal)
    : _build_id(std::move(build_id))
    , _project_id(std::move(project_id))
    , _project_name(std::move(project_name))
    , _mod_version(std::move(mod_version))
    , _compatible_rsi_versions(std::move(compatible_rsi_versions))
    , _download_url(std::move(download_url))
    , _patchnotes_url(std::move(patchnotes_url))
    , _preview_url(std::move(preview_url))
    , _release_date(std::move(release_date))
    , _notes(std::move(notes))
    , _text(std::move(text))
    , _pinned(pinned)
    , _test(test)
    , _experimental(experimental)
    , _auto_update(auto_update)
    , _sha256(std::move(sha256))
    , _size(size)
    , _refusal(std::move(refusal))
{ }

// The operands are swapped for the numbers but not for the lengths. For 2.1 against 2.0 the second
// pair compares 0 with 1, so 2.1 comes first; 2.0 against 2.0.1 ties on both pairs and the shorter
// comes first.
std::strong_ordering operator<=>(const NegatedNumbers& a, const NegatedNumbers& b)
{
    const size_t n = std::min(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < n; ++i) {
        if (a.numbers[i] != b.numbers[i])
            return b.numbers[i] <=> a.numbers[i];
    }
    return a.numbers.size() <=> b.numbers.size();
}

// "Foo, bar;foo" gives {foo, bar}. Tokens are lower-cased because parse_manifest_builds looks up
// lower-cased project ids in this set.
QSet<QString> parse_tokens(const QString& token_str)
{
    QSet<QString> tokens;
    const QString text = trim_unicode(token_str);
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_token_separator(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !is_token_separator(text[i]))
            ++i;
        const QString piece = trim_unicode(text.mid(start, i - start));
        // A separator at the end, as in "foo,", leaves an empty last piece, which must not become
        // a token.
        if (!piece.isEmpty())
            tokens.insert(piece.toLower());
    }
    return tokens;
}

// Neither project_active nor the versions are looked at, so the set can name hidden projects that
// offer no build. An empty set means that no hidden project was found, which differs from none.
std::optional<QSet<QString>> experimental_project_ids_from_manifest(const Json& manifest)
{
    const auto projects = entry_walk(member(as_object(manifest), "projects"));
    if (!projects)
        return std::nullopt;
    QSet<QString> ids;
    for (const Json* project : *projects) {
        if (!project->is_object() || !flag(*project, "experimental"))
            continue;
        const QString id = key_text(*project, "id").toLower();
        if (!id.isEmpty())
            ids.insert(id);
    }
    return ids;
}

// A malformed entry is skipped on its own, but a "projects" or "versions" value that cannot be
// walked fails the whole call.
BuildList parse_manifest_builds(const Json& manifest, const QString& token)
{
    const QSet<QString> unlock = parse_tokens(token);
    const Json& projects_value = member(as_object(manifest), "projects");
    const auto projects = entry_walk(projects_value);
    if (!projects)
        return { {}, not_a_list(QStringLiteral("\"projects\""), projects_value) };

    QList<Build> builds;
    for (const Json* project : *projects) {
        if (!project->is_object())
            continue;
        const QString project_id = key_text(*project, "id");
        if (project_id.isEmpty())
            continue;
        // An absent name and an empty one both end as the project id, so every build has a name to
        // show and sort by.
        QString project_name = project->contains("name") ? key_text(*project, "name") : project_id;
        if (project_name.isEmpty())
            project_name = project_id;
        const bool pinned = flag(*project, "pinned");
        const bool test = flag(*project, "test");
        const bool experimental = flag(*project, "experimental");
        const bool project_active = flag(*project, "project_active");
        const bool unlocked = unlock.contains(project_id.toLower());
        // Hidden projects need their id among the tokens, compared without regard to case.
        if (experimental && !unlocked)
            continue;
        // An unlocked hidden project is offered whatever project_active says.
        if (!project_active && !experimental)
            continue;

        // Read only once the project is known to be offered, so a malformed "versions" in a locked
        // or inactive project does not fail the catalogue.
        const Json& versions_value = member(*project, "versions");
        const auto versions = entry_walk(versions_value);
        if (!versions) {
            // Builds already gathered from earlier projects are dropped: a failure comes with an
            // empty list, never a partial one.
            return { {},
                not_a_list(QStringLiteral("\"versions\" of project \"%1\"").arg(elided(project_id)),
                    versions_value) };
        }
        for (const Json* version : *versions) {
            if (!version->is_object() || !flag(*version, "active"))
                continue;
            const QString mod_version = key_text(*version, "mod_version");
            if (mod_version.isEmpty())
                continue;
            QStringList compatible;
            const Json& listed = member(*version, "compatible_rsi_versions");
            // Anything but an array leaves the list empty, which compatibility_of rates as bad
            // whenever the launcher's version is known.
            if (listed.is_array()) {
                for (const Json& entry : listed)
                    compatible.append(text_form(entry));
            }
            const QString download_url = key_text(*version, "download_url");
            if (download_url.isEmpty())
                continue;
            // A build with a refusal is still listed, so the reason can be shown beside it.
            // Project "alpha" with version "2.1" gets the id "alpha:2.1".
            builds.append(Build(project_id + u':' + mod_version, project_id, project_name,
                mod_version, compatible, download_url,
                optional_key_text(*version, "patchnotes_url"),
                optional_key_text(*version, "preview"), optional_key_text(*version, "release_date"),
                optional_key_text(*version, "notes"), optional_key_text(*version, "text"), pinned,
                test, experimental, flag(*version, "install_updater"),
                optional_trimmed_text(member(*version, "sha256")), announced_size(*version),
                build_refusal(
                    *version, optional_trimmed_text(member(*version, "sha256")), download_url)));
        }
    }
    return { sorted_for_catalogue(builds), std::nullopt };
}

// The refusal of this placeholder stays empty, so it is the empty download address that marks it
// as not installable.
QList<Build> fallback_builds()
{
    return { Build(QStringLiteral("fallback:offline"), QStringLiteral("offline"),
        QStringLiteral("Offline"), QStringLiteral("—"), {}, QString(), std::nullopt, std::nullopt,
        std::nullopt, QStringLiteral("Manifest could not be loaded."), std::nullopt, true, false,
        false, false) };
}

// Groups match on the exact project id, and each takes its name and hidden mark from the first
// build seen.
QList<BuildGroup> group_builds_for_display(const QList<Build>& builds)
{
    QList<BuildGroup> groups;
    for (const Build& b : builds) {
        auto it = std::find_if(groups.begin(), groups.end(),
            [&](const BuildGroup& g) { return g.project_id == b.project_id(); });
        if (it == groups.end()) {
            groups.append(BuildGroup { b.project_id(), b.project_name(), b.experimental(), {} });
            // append() may move the list's storage, so the old iterator cannot be used and a new
            // one is taken to the added group.
            it = groups.end() - 1;
        }
        it->builds.append(b);
    }
    for (BuildGroup& g : groups) {
        std::stable_sort(g.builds.begin(), g.builds.end(), [](const Build& a, const Build& b) {
            return build_display_sort_key(a) < build_display_sort_key(b);
        });
    }
    return groups;
}

QStringList build_tags(const Build& build)
{
    QStringList tags;
    if (build.pinned())
        tags << QStringLiteral("PINNED");
    if (build.test())
        tags << QStringLiteral("TEST");
    if (build.experimental())
        tags << QStringLiteral("HIDDEN");
    return tags;
}

QString updater_url_from_manifest(const Json& manifest)
{
    const Json& updater = member(manifest, "updater");
    return updater.is_object() ? trimmed_text(member(updater, "url")) : QString();
}

// "2.1-beta" has leading numbers and gives (2, 1). "v2.1" has none, so the digit runs give (2, 1)
// as well, and "beta-3" gives (3).
VersionNumbers mod_version_sort_key(const QString& mod_version)
{
    if (auto leading = parse_version_tuple(trim_unicode(mod_version)))
        return std::move(*leading);
    // No leading number (v2.1, beta-3): every digit run anywhere, in order.
    VersionNumbers numbers;
    const QStringView text(mod_version);
    qsizetype i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        numbers.push_back(WholeNumber::from_digits(text.mid(start, i - start)));
    }
    // An empty sequence would be a prefix of every other and so sort first, as if newest. With
    // (0), a version without digits sorts after 2.0.
    if (numbers.empty())
        numbers.push_back(WholeNumber(0));
    return numbers;
}

// "2024-05-01" and "2024-5-1" give the same key (2024, 5, 1). One bad piece discards the whole
// date, so "2024-05-01T10:00" gives zeros. Months and days are not checked against the calendar.
DateKey safe_date_key(const QString& date_str)
{
    const QList<QStringView> pieces = QStringView(date_str).split(u'-');
    if (pieces.size() != 3)
        return {};
    DateKey key;
    for (size_t i = 0; i < key.size(); ++i) {
        const auto n = date_number(pieces[static_cast<qsizetype>(i)]);
        if (!n)
            return {};
        key[i] = *n;
    }
    return key;
}

// Leaves out the project name, which catalogue_sort_key has, because it orders builds within one
// project.
DisplaySortKey build_display_sort_key(const Build& b)
{
    return { !b.pinned(), NegatedNumbers { mod_version_sort_key(b.mod_version()) },
        negated_date(b.release_date()) };
}

// Ignores "active", "project_active" and "experimental" on purpose, so withdrawn and hidden builds
// count too. A list that cannot be walked counts as empty here and is no failure.
QSet<QString> build_digests_in_manifest(const Json& manifest)
{
    QSet<QString> digests;
    const auto projects = entry_walk(member(as_object(manifest), "projects"));
    for (const Json* project : projects.value_or(std::vector<const Json*> {})) {
        if (!project->is_object())
            continue;
        const auto versions = entry_walk(member(*project, "versions"));
        for (const Json* version : versions.value_or(std::vector<const Json*> {})) {
            if (!version->is_object())
                continue;
            const QString digest
                = normalized_sha256(optional_trimmed_text(member(*version, "sha256")));
            // Absent or malformed checksums normalize to an empty text, which must stay out of the
            // set.
            if (!digest.isEmpty())
                digests.insert(digest);
        }
    }
    return digests;
}

QString updater_sha256_from_manifest(const Json& manifest)
{
    const Json& updater = member(manifest, "updater");
    return updater.is_object() ? optional_trimmed_text(member(updater, "sha256")) : QString();
}

} // namespace jov

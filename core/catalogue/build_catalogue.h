// The installable builds of a manifest, their order, and the placeholder for when there is no
// manifest to use.
#pragma once

#include "core/catalogue/compatibility.h"
#include "core/catalogue/manifest.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <compare>
#include <optional>

namespace jov {

// Why a build of the catalogue cannot be installed (Build::refusal()).
inline const QString BUILD_BAD_DIGEST_TEXT
    = QStringLiteral("The catalogue's checksum for this build is not a SHA-256 (64 hexadecimal "
                     "digits), so the download could not be checked.");
inline const QString BUILD_BAD_SIZE_TEXT
    = QStringLiteral("The catalogue's size for this build is not a whole number of bytes.");
inline const QString BUILD_INSECURE_ADDRESS_TEXT
    = QStringLiteral("The build's address is not a secure (https) address, so it is not "
                     "downloaded.");

// One installable build. Every field is given when it is made and never changes.
class Build {
public:
    Build(QString build_id, QString project_id, QString project_name, QString mod_version,
        QStringList compatible_rsi_versions, QString download_url,
        std::optional<QString> patchnotes_url, std::optional<QString> preview_url,
        std::optional<QString> release_date, std::optional<QString> notes,
        std::optional<QString> text, bool pinned, bool test, bool experimental, bool auto_update,
        QString sha256 = QString(), qint64 size = 0, QString refusal = QString());

    // "{project_id}:{mod_version}"
    const QString& build_id() const { return _build_id; }
    const QString& project_id() const { return _project_id; }
    const QString& project_name() const { return _project_name; }
    const QString& mod_version() const { return _mod_version; }
    // Untrimmed, in document order.
    const QStringList& compatible_rsi_versions() const { return _compatible_rsi_versions; }
    // Empty only for the offline placeholder, which can never be installed.
    const QString& download_url() const { return _download_url; }
    const std::optional<QString>& patchnotes_url() const { return _patchnotes_url; }
    const std::optional<QString>& preview_url() const { return _preview_url; }
    const std::optional<QString>& release_date() const { return _release_date; }
    const std::optional<QString>& notes() const { return _notes; }
    const std::optional<QString>& text() const { return _text; }
    bool pinned() const { return _pinned; }
    bool test() const { return _test; }
    // The build belongs to a hidden project.
    bool experimental() const { return _experimental; }
    // Install the updater program together with this build.
    bool auto_update() const { return _auto_update; }
    // The archive's SHA-256 as the manifest writes it (trimmed; empty when absent). Whether it
    // is a usable digest (64 hex digits) is judged where it is used, which logs it.
    const QString& sha256() const { return _sha256; }
    // Why this build cannot be installed, whatever the launcher: a checksum that is not a
    // SHA-256, a size that is not a whole number, an address that is not secure. Empty when
    // nothing stands in its way. A check that cannot be made is never skipped.
    const QString& refusal() const { return _refusal; }
    // The archive's size in bytes as the manifest announces it; 0 when it does not.
    qint64 size() const { return _size; }

    friend bool operator==(const Build&, const Build&) = default;

private:
    QString _build_id;
    QString _project_id;
    QString _project_name;
    QString _mod_version;
    QStringList _compatible_rsi_versions;
    QString _download_url;
    std::optional<QString> _patchnotes_url;
    std::optional<QString> _preview_url;
    std::optional<QString> _release_date;
    std::optional<QString> _notes;
    std::optional<QString> _text;
    bool _pinned;
    bool _test;
    bool _experimental;
    bool _auto_update;
    QString _sha256;
    qint64 _size;
    QString _refusal;
};

// The builds of a manifest, or why there are none.
struct BuildList {
    QList<Build> builds;
    // A short description of the cause when the manifest could not be turned into builds.
    std::optional<QString> failure;
};

// The builds of every offered version of every offered project, in catalogue order (pinned
// projects first, then by project name, newest version first, newest date first; ties keep
// the document order). `token` unlocks hidden projects. Fails only when `projects`, or the
// `versions` of an offered project, is a non-zero number or true.
BuildList parse_manifest_builds(const Json& manifest, const QString& token);

// A list holding only the offline placeholder.
QList<Build> fallback_builds();

// One project's builds as the build list shows them.
struct BuildGroup {
    QString project_id;
    QString project_name;
    bool experimental = false;
    QList<Build> builds;
};

// The builds by project, the projects in the order they first occur, the builds of each in
// display order (pinned first, newest version, newest date; ties keep the given order).
QList<BuildGroup> group_builds_for_display(const QList<Build>& builds);

// "PINNED", "TEST", "HIDDEN": the tags of a build, as the build list shows them.
QStringList build_tags(const Build& build);

// The updater program's address: the trimmed `url` of the manifest's `updater` object; empty
// when `updater` is no object.
QString updater_url_from_manifest(const Json& manifest);
// The "sha256" of the manifest's `updater` object as written (trimmed); empty when absent.
QString updater_sha256_from_manifest(const Json& manifest);

// The digests (normalized) of every build the manifest names, in any project and any version,
// offered, hidden or withdrawn: an archive with one of them is a mod build, never the
// launcher's own.
QSet<QString> build_digests_in_manifest(const Json& manifest);

// The lower-cased tokens of the token field, split at commas, semicolons and white space.
QSet<QString> parse_tokens(const QString& token_str);

// Lower-cased ids of every hidden project; none in the case where parse_manifest_builds fails
// on `projects`.
std::optional<QSet<QString>> experimental_project_ids_from_manifest(const Json& manifest);

// The numbers of a mod version: the leading numbers of its "."-pieces, else every digit run
// anywhere, else (0).
VersionNumbers mod_version_sort_key(const QString& mod_version);

using DateKey = std::array<WholeNumber, 3>;
// (year, month, day) of a date written as three "-"-separated whole numbers, else (0, 0, 0).
DateKey safe_date_key(const QString& date_str);

// Numbers ordered as if every one were negated: larger numbers first, yet a sequence still
// comes before every longer one that begins with it (2.0 before 2.0.1).
struct NegatedNumbers {
    VersionNumbers numbers;

    friend bool operator==(const NegatedNumbers&, const NegatedNumbers&) = default;
    friend std::strong_ordering operator<=>(const NegatedNumbers& a, const NegatedNumbers& b);
};

// (not pinned, version negated, date negated): the order of builds within a project.
struct DisplaySortKey {
    bool not_pinned;
    NegatedNumbers version;
    NegatedNumbers date;

    friend bool operator==(const DisplaySortKey&, const DisplaySortKey&) = default;
    friend std::strong_ordering operator<=>(const DisplaySortKey&, const DisplaySortKey&) = default;
};

DisplaySortKey build_display_sort_key(const Build& b);

} // namespace jov

// The installed launcher's version, version texts, and whether a build suits that version.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace jov {

// A whole number of any size, so that a version number with many digits still orders
// correctly instead of overflowing. Kept as its decimal digits without leading zeros.
class WholeNumber {
public:
    WholeNumber(unsigned long long value = 0);
    // ASCII digits only; leading zeros are dropped.
    static WholeNumber from_digits(QStringView digits);

    QString to_string() const { return QString::fromLatin1(_digits); }

    friend bool operator==(const WholeNumber&, const WholeNumber&) = default;
    friend std::strong_ordering operator<=>(const WholeNumber& a, const WholeNumber& b)
    {
        if (a._digits.size() != b._digits.size())
            return a._digits.size() <=> b._digits.size();
        return a._digits.compare(b._digits) <=> 0;
    }

private:
    std::string _digits;
};

using VersionNumbers = std::vector<WholeNumber>;

// The numbers joined by ".", for messages and tests.
QString version_numbers_text(const VersionNumbers& numbers);

// The normalised version of an executable's version resource; none on other systems or when
// it cannot be read.
std::optional<QString> get_file_version_windows(const QString& exe_path);

// One to three runs of ASCII digits of the text, joined by "." exactly as written; none for
// a null, empty or digit-free text.
std::optional<QString> normalize_version_string(const QString& v);

// The leading digits of every "."-separated piece, up to the first piece that does not begin
// with a digit; none when there is no such number.
std::optional<VersionNumbers> parse_version_tuple(const QString& v);

// How a build fits the installed launcher. Only `bad` keeps a build from being installed.
enum class Compatibility { ok, maybe, bad, unknown };

// The compatibility of a build listing `compatible_list`, given the installed launcher version
// (none or empty when it could not be read).
Compatibility compatibility_of(
    const std::optional<QString>& installed_rsi, const QStringList& compatible_list);
// Its text: "ok", "maybe", "bad" or "unknown" (what `jov-cli list --json` prints).
QString compat_status_text(Compatibility compat);
// compat_status_text(compatibility_of(...)).
QString compute_compat_status(
    const std::optional<QString>& installed_rsi, const QStringList& compatible_list);

// The coloured dot in front of a version in the build list.
QString compat_dot_html(Compatibility compat);
// What a build's row and the command line's list say beside it, for those who cannot tell
// its colour: "compatible", "maybe compatible", "incompatible!", "compatibility unknown".
QString compat_words(Compatibility compat);

} // namespace jov

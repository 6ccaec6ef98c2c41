/*
 * Reads version texts into numbers and rates how well a build's list of launcher versions suits
 * the installed one. compatibility_of brings both sides to the same normalized form, looks for an
 * exact match, and only then compares the first two numbers. The remaining functions turn that
 * rating into a status word, a coloured dot or a phrase for display. WholeNumber keeps numbers as
 * digit texts, so their length has no limit.
 */
#include "core/catalogue/compatibility.h"

#include "platform/version/file_version.h"

#include <algorithm>

namespace jov {

namespace {
bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// One number compares as that number alone: (2) matches (2) but not (2, 0).
bool same_first_two(const VersionNumbers& a, const VersionNumbers& b)
{
    // The third number is ignored: (2, 3, 1) matches (2, 3, 9) but not (2, 4, 1). The counts must
    // be compared first, because std::equal reads as many numbers from b as a supplies.
    const size_t na = std::min<size_t>(a.size(), 2);
    const size_t nb = std::min<size_t>(b.size(), 2);
    return na == nb && std::equal(a.begin(), a.begin() + na, b.begin());
}
} // namespace

WholeNumber::WholeNumber(unsigned long long value)
    : _digits(std::to_string(value))
{ }

// Dropping leading zeros is what makes comparison by length and then by text correct: "10" is
// above "9" because it is longer, and "007" equals "7".
WholeNumber WholeNumber::from_digits(QStringView digits)
{
    qsizetype first = 0;
    // Stops before the last digit, so "000" becomes "0" and not an empty text.
    while (first + 1 < digits.size() && digits[first] == u'0')
        ++first;
    WholeNumber n;
    const QByteArray kept = digits.mid(first).toLatin1();
    n._digits.assign(kept.isEmpty() ? "0" : kept.constData());
    return n;
}

QString version_numbers_text(const VersionNumbers& numbers)
{
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(numbers.size()));
    for (const WholeNumber& n : numbers)
        parts.append(n.to_string());
    return parts.join(u'.');
}

std::optional<QString> get_file_version_windows(const QString& exe_path)
{
    const auto v = platform::get_file_version_windows(exe_path.toStdString());
    if (!v)
        return std::nullopt;
    return QString::fromStdString(*v);
}

std::optional<QString> normalize_version_string(const QString& v)
{
    // Digits are ASCII, so the UTF-8 form keeps every run as it was.
    const auto n = platform::normalize_version_text(v.toStdString());
    if (!n)
        return std::nullopt;
    return QString::fromStdString(*n);
}

// "1.2-rc.3" gives (1, 2, 3), since only the start of each piece counts. "1.x.3" stops at x and
// gives (1), and "v1.2" gives none.
std::optional<VersionNumbers> parse_version_tuple(const QString& v)
{
    VersionNumbers numbers;
    for (const QStringView piece : QStringView(v).split(u'.')) {
        qsizetype end = 0;
        while (end < piece.size() && is_digit(piece[end]))
            ++end;
        if (end == 0)
            break;
        numbers.push_back(WholeNumber::from_digits(piece.left(end)));
    }
    if (numbers.empty())
        return std::nullopt;
    return numbers;
}

Compatibility compatibility_of(
    const std::optional<QString>& installed_rsi, const QStringList& compatible_list)
{
    // Tested before the empty list, so an unreadable launcher version is unknown even for a build
    // that lists nothing.
    if (!installed_rsi || installed_rsi->isEmpty())
        return Compatibility::unknown;
    if (compatible_list.isEmpty())
        return Compatibility::bad;

    // A text without digits cannot be normalized and is kept as it is, so it can still match an
    // identical entry.
    const QString installed = normalize_version_string(*installed_rsi).value_or(*installed_rsi);
    QStringList entries;
    entries.reserve(compatible_list.size());
    for (const QString& entry : compatible_list)
        entries.append(normalize_version_string(entry).value_or(entry));
    // The whole list is searched for an exact match first. With 2.3.1 installed and 2.3.0 and
    // 2.3.1 listed, the answer is ok, though 2.3.0 alone would give maybe.
    if (entries.contains(installed))
        return Compatibility::ok;

    const auto installed_numbers = parse_version_tuple(installed);
    if (installed_numbers) {
        for (const QString& entry : std::as_const(entries)) {
            const auto numbers = parse_version_tuple(entry);
            if (numbers && same_first_two(*numbers, *installed_numbers))
                return Compatibility::maybe;
        }
    }
    return Compatibility::bad;
}

QString compat_status_text(Compatibility compat)
{
    switch (compat) {
    case Compatibility::ok:
        return QStringLiteral("ok");
    case Compatibility::maybe:
        return QStringLiteral("maybe");
    case Compatibility::bad:
        return QStringLiteral("bad");
    case Compatibility::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString compute_compat_status(
    const std::optional<QString>& installed_rsi, const QStringList& compatible_list)
{
    return compat_status_text(compatibility_of(installed_rsi, compatible_list));
}

QString compat_dot_html(Compatibility compat)
{
    // The starting colour is the one for unknown, which the switch leaves unchanged.
    QLatin1String color("#95a5a6");
    switch (compat) {
    case Compatibility::ok:
        color = QLatin1String("#2ecc71");
        break;
    case Compatibility::maybe:
        color = QLatin1String("#f39c12");
        break;
    case Compatibility::bad:
        color = QLatin1String("#e74c3c");
        break;
    case Compatibility::unknown:
        break;
    }
    return QStringLiteral("<span style=\"color:%1;\">\u25CF</span>").arg(color);
}

QString compat_words(Compatibility compat)
{
    switch (compat) {
    case Compatibility::ok:
        return QStringLiteral("compatible");
    case Compatibility::maybe:
        return QStringLiteral("maybe compatible");
    case Compatibility::bad:
        return QStringLiteral("incompatible!");
    case Compatibility::unknown:
        break;
    }
    return QStringLiteral("compatibility unknown");
}

} // namespace jov

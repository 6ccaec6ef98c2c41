// Version texts: normalising, parsing, the sort keys and the compatibility status. The first
// line of the input is the installed version, the other lines a build's compatible list.
#include "fuzz_check.h"

#include "core/catalogue/build_catalogue.h"
#include "core/catalogue/compatibility.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

bool has_ascii_digit(const QString& s)
{
    for (QChar c : s) {
        if (c >= u'0' && c <= u'9')
            return true;
    }
    return false;
}

void check_one(const QString& v)
{
    static const QRegularExpression normal(QStringLiteral("^[0-9]+(\\.[0-9]+){0,2}$"));
    const auto normalised = jov::normalize_version_string(v);
    FUZZ_CHECK(normalised.has_value() == has_ascii_digit(v));
    if (normalised) {
        FUZZ_CHECK(normal.match(*normalised).hasMatch());
        // Normalising twice changes nothing.
        FUZZ_CHECK(jov::normalize_version_string(*normalised) == normalised);
    }
    const auto numbers = jov::parse_version_tuple(v);
    // Numbers exactly when the first piece begins with a digit.
    const bool leading_digit = !v.isEmpty() && v.at(0) >= u'0' && v.at(0) <= u'9';
    FUZZ_CHECK(numbers.has_value() == leading_digit);
    if (numbers)
        FUZZ_CHECK(!numbers->empty());
    FUZZ_CHECK(!jov::mod_version_sort_key(v).empty());
    const jov::DateKey date = jov::safe_date_key(v);
    if (v.count(QLatin1Char('-')) != 2)
        FUZZ_CHECK(date == jov::DateKey {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QStringList lines = jov::fuzz::text_of(data, size).split(QLatin1Char('\n'));
    const QString installed = lines.takeFirst();
    check_one(installed);
    for (const QString& line : lines)
        check_one(line);

    const QString status = jov::compute_compat_status(installed, lines);
    static const QStringList statuses { QStringLiteral("ok"), QStringLiteral("maybe"),
        QStringLiteral("bad"), QStringLiteral("unknown") };
    FUZZ_CHECK(statuses.contains(status));
    FUZZ_CHECK(jov::compute_compat_status(std::nullopt, lines) == QLatin1String("unknown"));
    if (installed.isEmpty()) {
        FUZZ_CHECK(status == QLatin1String("unknown"));
    } else {
        if (lines.isEmpty())
            FUZZ_CHECK(status == QLatin1String("bad"));
        // Listing the installed text itself is always an exact match.
        FUZZ_CHECK(jov::compute_compat_status(installed, lines + QStringList { installed })
            == QLatin1String("ok"));
        if (status == QLatin1String("maybe"))
            FUZZ_CHECK(jov::parse_version_tuple(
                jov::normalize_version_string(installed).value_or(installed)));
    }
    const jov::Compatibility compat = jov::compatibility_of(installed, lines);
    FUZZ_CHECK(jov::compat_status_text(compat) == status);
    FUZZ_CHECK(jov::compat_dot_html(compat).contains(QChar(0x25CF)));
    FUZZ_CHECK(!jov::compat_words(compat).isEmpty());
    return 0;
}

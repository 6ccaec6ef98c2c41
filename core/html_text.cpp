/*
 * Turns HTML into plain text in passes whose order matters: line breaks, links, remaining tags,
 * character references, then blank lines and outer space. Reference decoding works on whole code
 * points and is also used on its own and for link texts. It scans once from left to right, looks
 * names up in a sorted table and sends numbers through replacement rules, and it copies what it
 * does not recognise as ordinary text. The tables come from the included .inc file and must stay
 * in step with the two structs declared before it.
 */
#include "core/html_text.h"
#include "core/unicode_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace jov {

namespace {

struct NamedReference {
    const char* name;
    const char32_t* value;
};
struct NumericReplacement {
    char32_t number;
    const char32_t* value;
};

#include "core/html_entities_table.inc"

// Takes the name without its ampersand, but with the semicolon if there was one, since the two
// spellings are separate keys. The binary search needs NAMED_REFERENCES sorted in strcmp order; an
// entry out of place could be missed. Null means unknown.
const char32_t* find_named(std::u32string_view name)
{
    // Names are ASCII; compare byte-wise against the sorted table.
    std::string key;
    key.reserve(name.size());
    for (char32_t c : name) {
        if (c > 0x7F)
            return nullptr;
        key.push_back(static_cast<char>(c));
    }
    const auto* begin = std::begin(NAMED_REFERENCES);
    const auto* end = std::end(NAMED_REFERENCES);
    const auto* it
        = std::lower_bound(begin, end, key, [](const NamedReference& r, const std::string& k) {
              return std::strcmp(r.name, k.c_str()) < 0;
          });
    if (it != end && key == it->name)
        return it->value;
    return nullptr;
}

bool is_ascii_digit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}
bool is_hex_digit(char32_t c)
{
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
// Expects a character that is_hex_digit accepted; anything else would give a meaningless number.
int hex_value(char32_t c)
{
    if (is_ascii_digit(c))
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a' + 10);
    return static_cast<int>(c - U'A' + 10);
}

// Appends what a numeric reference stands for. Out-of-range numbers and surrogates become U+FFFD:
// 1114112 is 0x110000, one past the last code point. A number in DROPPED_CODEPOINTS appends
// nothing, so its reference vanishes from the text.
void append_numeric(std::u32string& out, unsigned long long num, bool overflow)
{
    if (!overflow && num <= 0x10FFFF) {
        // The replacement table is asked first, so a number listed there wins over the surrogate
        // and dropped-code tests below.
        for (const NumericReplacement& r : NUMERIC_REPLACEMENTS) {
            if (r.number == num) {
                out.append(r.value);
                return;
            }
        }
    }
    if (overflow || num > 0x10FFFF || (num >= 0xD800 && num <= 0xDFFF)) {
        out.push_back(U'\uFFFD');
        return;
    }
    const auto cp = static_cast<char32_t>(num);
    if (std::find(std::begin(DROPPED_CODEPOINTS), std::end(DROPPED_CODEPOINTS), cp)
        != std::end(DROPPED_CODEPOINTS))
        return;
    out.push_back(cp);
}

bool ends_name(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U' ' || c == U'<' || c == U'&'
        || c == U'#' || c == U';';
}

// Each round either copies one ordinary character or handles one ampersand, and moves `i` forward
// every time, so the loop ends. Decoded output is not scanned again: "&amp;lt;" gives "&lt;" in
// one call.
std::u32string decode(const std::u32string& in)
{
    std::u32string out;
    out.reserve(in.size());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        if (in[i] != U'&') {
            out.push_back(in[i++]);
            continue;
        }
        const size_t start = i + 1;
        if (start < n && in[start] == U'#') {
            size_t j = start + 1;
            const bool hex = j < n && (in[j] == U'x' || in[j] == U'X');
            if (hex)
                ++j;
            const size_t digits_from = j;
            unsigned long long num = 0;
            bool overflow = false;
            while (j < n && (hex ? is_hex_digit(in[j]) : is_ascii_digit(in[j]))) {
                const unsigned base = hex ? 16 : 10;
                const int d = hex ? hex_value(in[j]) : static_cast<int>(in[j] - U'0');
                // Tested before multiplying, so `num` stays within 0xFFFFFFFFFF. After an overflow
                // the flag remains set and the remaining digits are still consumed, so the whole
                // reference becomes one replacement character.
                if (num > (0xFFFFFFFFFFull - static_cast<unsigned>(d)) / base)
                    overflow = true;
                else
                    num = num * base + static_cast<unsigned>(d);
                ++j;
            }
            if (j > digits_from) {
                if (j < n && in[j] == U';')
                    ++j;
                append_numeric(out, num, overflow);
                i = j;
                continue;
            }
            // "&#" without digits stays as it is.
            out.push_back(U'&');
            // Only the ampersand is consumed; the "#" is read again as ordinary text in the next
            // round.
            i = start;
            continue;
        }
        // A name of up to 32 characters, then an optional semicolon.
        size_t j = start;
        while (j < n && j - start < 32 && !ends_name(in[j]))
            ++j;
        if (j == start) {
            out.push_back(U'&');
            i = start;
            continue;
        }
        size_t end = j;
        if (end < n && in[end] == U';')
            ++end;
        const std::u32string_view name(in.data() + start, end - start);
        if (const char32_t* v = find_named(name)) {
            out.append(v);
            i = end;
            continue;
        }
        // The longest known prefix (a legacy name without semicolon), the rest kept as text.
        bool matched = false;
        // Starts one short of the full name, which has just failed, and goes down to two
        // characters. If the table has "not" but no longer match for "notit;", the result is the
        // value of "not" followed by "it;". A one-character name skips the loop; the check for an
        // empty name above keeps size() - 1 from wrapping.
        for (size_t len = name.size() - 1; len > 1; --len) {
            if (const char32_t* v = find_named(name.substr(0, len))) {
                out.append(v);
                out.append(name.substr(len));
                matched = true;
                break;
            }
        }
        if (!matched) {
            out.push_back(U'&');
            out.append(name);
        }
        i = end;
    }
    return out;
}

const QRegularExpression& br_re()
{
    static const QRegularExpression re(QStringLiteral("<br\\s*/?>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
// Group 1 is the target and group 2 the link's content. The content is matched lazily, so two
// links in one text stay separate, and it may span lines.
const QRegularExpression& anchor_re()
{
    static const QRegularExpression re(
        QStringLiteral("<a\\s+[^>]*href=[\"']([^\"']+)[\"'][^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption
            | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& tag_re()
{
    static const QRegularExpression re(
        QStringLiteral("<[^>]+>"), QRegularExpression::DotMatchesEverythingOption);
    return re;
}
const QRegularExpression& blank_lines_re()
{
    static const QRegularExpression re(QStringLiteral("\\n{3,}"));
    return re;
}

QString strip_ends(const QString& s)
{
    // Python's str.strip(): every Unicode white-space character, not only ASCII.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).isSpace())
        ++b;
    while (e > b && s.at(e - 1).isSpace())
        --e;
    return s.mid(b, e - b);
}

// Builds "text (target)", or whichever of the two is not empty. The target is left encoded here,
// because html_to_plain_text decodes the joined text afterwards.
QString link_replacement(const QRegularExpressionMatch& m)
{
    QString text = m.captured(2);
    text.remove(tag_re());
    text = strip_ends(decode_html_references(text));
    const QString target = strip_ends(m.captured(1));
    if (!target.isEmpty() && !text.isEmpty())
        return text + QStringLiteral(" (") + target + QLatin1Char(')');
    if (!target.isEmpty())
        return target;
    return text;
}

} // namespace

QString decode_html_references(const QString& s)
{
    if (!s.contains(QLatin1Char('&')))
        return s;
    // Works on UCS-4 so that a character outside the basic plane counts as one, not as a surrogate
    // pair, in the name length and the comparisons.
    const QList<uint> ucs4 = s.toUcs4();
    std::u32string in;
    in.reserve(static_cast<size_t>(ucs4.size()));
    for (uint c : ucs4)
        in.push_back(static_cast<char32_t>(c));
    const std::u32string out = decode(in);
    return text_from_ucs4(out);
}

QString html_to_plain_text(const QString& s)
{
    if (s.isEmpty())
        return QString();
    QString t = s;
    // Done before tags are removed, which would otherwise swallow the line breaks.
    t.replace(br_re(), QStringLiteral("\n"));

    QString linked;
    qsizetype last = 0;
    auto it = anchor_re().globalMatch(t);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between the previous link and this one. The match offsets refer to `t`,
        // so `t` must not change during the loop.
        linked += QStringView(t).mid(last, m.capturedStart() - last);
        linked += link_replacement(m);
        last = m.capturedEnd();
    }
    linked += QStringView(t).mid(last);

    // Tags go before references are decoded; otherwise an escaped "&lt;b&gt;" outside a link would
    // turn into a tag and be lost.
    linked.remove(tag_re());
    QString decoded = decode_html_references(linked);
    // Three or more line feeds become two, leaving one blank line. It follows decoding so that
    // line feeds from references count too.
    decoded.replace(blank_lines_re(), QStringLiteral("\n\n"));
    return strip_ends(decoded);
}

} // namespace jov

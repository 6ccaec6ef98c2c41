#include "core/json_values.h"
#include "core/unicode_text.h"

#include <QRegularExpression>

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// How a QVariant carries a JSON value. Json itself is no metatype: on Windows QtCore declares
// QDebug << MSG, and testing Json against that overload makes nlohmann's conversion template
// look inside the incomplete MSG, which does not compile.
struct VariantJson {
    jov::Json value;
};
} // namespace
Q_DECLARE_METATYPE(VariantJson)

namespace jov {

namespace {

const Json& null_json()
{
    static const Json null_value;
    return null_value;
}

QString from_utf8(const std::string& s)
{
    return text_from_utf8(s);
}

// Compact JSON of a value without children, or of a key; a string that is not UTF-8 (only
// possible for values built in code) is replaced rather than thrown on.
std::string compact_scalar(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Compact JSON, as dump(-1) writes it, but with a stack of its own: dump recurses once per
// level and a deeply nested value would overflow the thread's stack.
std::string compact(const Json& value)
{
    struct Open {
        const Json* container;
        Json::const_iterator next;
    };
    std::string out;
    std::vector<Open> open;
    auto write = [&](const Json& v) {
        if (v.is_array() || v.is_object()) {
            out += v.is_array() ? '[' : '{';
            open.push_back({ &v, v.cbegin() });
        } else {
            out += compact_scalar(v);
        }
    };
    write(value);
    while (!open.empty()) {
        Open& top = open.back();
        const bool is_array = top.container->is_array();
        if (top.next == top.container->cend()) {
            out += is_array ? ']' : '}';
            open.pop_back();
            continue;
        }
        if (top.next != top.container->cbegin())
            out += ',';
        const auto element = top.next++;
        if (!is_array) {
            out += compact_scalar(Json(element.key()));
            out += ':';
        }
        write(*element); // may grow `open`; `top` is not used after this
    }
    return out;
}

// Thrown out of the parser when a body nests too deeply.
struct TooDeep { };

// Shortest round-tripping decimal, as Python's repr writes floats: plain notation with at least
// one digit after the point while the decimal exponent is in -4..15, an exponent otherwise.
std::string float_text(double v)
{
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, sci.ptr);
    const auto e = s.find('e');
    const int exponent = e == std::string::npos ? 0 : std::atoi(s.c_str() + e + 1);
    if (exponent < -4 || exponent >= 16)
        return s; // e.g. 1e+16, 1.5e+300, 1e-05
    auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string f(buf, fixed.ptr);
    if (f.find('.') == std::string::npos)
        f += ".0";
    return f;
}

} // namespace

bool counts_as_true(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0; // -0.0 is zero too
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return false;
}

const Json& member(const Json& value, const char* key)
{
    if (!value.is_object())
        return null_json();
    const auto it = value.find(key);
    return it == value.end() ? null_json() : *it;
}

bool flag(const Json& value, const char* key)
{
    return counts_as_true(member(value, key));
}

QString text_form(const Json& value)
{
    if (value.is_string())
        return from_utf8(value.get_ref<const std::string&>());
    if (value.is_number_float())
        return from_utf8(float_text(value.get<double>()));
    // Integers come out in decimal; true, false, null, arrays and objects as compact JSON.
    return from_utf8(compact(value));
}

QString trim_unicode(const QString& text)
{
    // QChar::isSpace is the Unicode White_Space property, and trimmed() uses it.
    return text.trimmed();
}

QString trimmed_text(const Json& value)
{
    return trim_unicode(text_form(value));
}

QString optional_trimmed_text(const Json& value)
{
    return counts_as_true(value) ? trimmed_text(value) : QString();
}

const Json& as_object(const Json& value)
{
    static const Json empty_object = Json::object();
    return value.is_object() ? value : empty_object;
}

QVariant json_to_variant(const Json& value)
{
    return QVariant::fromValue(VariantJson { value });
}

std::optional<Json> json_from_variant(const QVariant& variant)
{
    if (variant.metaType() != QMetaType::fromType<VariantJson>())
        return std::nullopt;
    return variant.value<VariantJson>().value;
}

QString normalized_sha256(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString trimmed = text.trimmed();
    return hex.match(trimmed).hasMatch() ? trimmed.toLower() : QString();
}

} // namespace jov

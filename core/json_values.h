// JSON values as every reader of a document sees them: the manifest, the installation record,
// the resume state and the version gate apply the same rules.
//
// A document is kept as an nlohmann::json value: unlike QJsonDocument it keeps 2 and 2.0
// apart, parses any top-level value and lets the last of duplicate keys win. Readers never fail
// on a missing or mistyped key; they go through the helpers below instead of touching the JSON
// types themselves.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace jov {

using Json = nlohmann::json;

// --- value rules -------------------------------------------------------------------------

// Absent (null), false, zero, "", [] and {} count as false; everything else as true, so the
// string "false" and the string "0" count as true.
bool counts_as_true(const Json& value);

// The member `key` of an object; a null value (which counts as false) when `value` is no
// object or has no such key.
const Json& member(const Json& value, const char* key);

// counts_as_true(member(value, key)): a flag of the document.
bool flag(const Json& value, const char* key);

// Where a text is expected: a string unchanged; an integer in decimal; any other number in its
// shortest round-tripping decimal form with at least one digit after the point (2 → "2",
// 2.0 → "2.0", 2.50 → "2.5"; from 1e16 up and below 1e-4 with an exponent: 1e+16, 1e-05);
// true, false, null, arrays and objects in compact JSON notation, written without recursion so
// that a value of any depth is safe.
QString text_form(const Json& value);

// Unicode white space (the White_Space property: tabs, line ends, NBSP, U+2000..U+200A,
// U+2028/9, U+3000, ...) removed at both ends.
QString trim_unicode(const QString& text);

// trim_unicode(text_form(value)).
QString trimmed_text(const Json& value);

// Optional texts: none (the empty text) when the value counts as false, otherwise its trimmed
// text form.
QString optional_trimmed_text(const Json& value);

// The value itself when it is an object, otherwise a shared empty object: every reader treats
// a document that is not an object as an empty one.
const Json& as_object(const Json& value);

// --- a value as it travels through signals and wizard properties -------------------------

QVariant json_to_variant(const Json& value);
// The JSON value a variant holds; std::nullopt when it holds something else or nothing.
std::optional<Json> json_from_variant(const QVariant& variant);

// A SHA-256 as 64 lower-case hexadecimal digits: `text` trimmed, in either case; empty when it
// is anything else (63 digits, a "sha256:" prefix, a number), which no check may skip.
QString normalized_sha256(const QString& text);

} // namespace jov

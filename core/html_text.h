// HTML to plain text for places that cannot show rich text (the native message box).
#pragma once

#include <QString>

namespace jov {

// Decodes character references the way the HTML5 tokenizer does in text: named references
// with and without the semicolon (longest legacy prefix), decimal and hexadecimal numeric
// references with their replacement rules.
QString decode_html_references(const QString& s);

// br tags to line feeds, anchors to "text (target)", tags removed, references decoded,
// runs of blank lines shortened, trimmed.
QString html_to_plain_text(const QString& s);

} // namespace jov

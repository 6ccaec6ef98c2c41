// Rich text that came from outside (the catalogue) is shown without loading anything: an image
// or style sheet address in it could be a share (file://host/share/x), where Windows would
// connect and offer the user's credentials, or a web address that reports the user's presence.
#pragma once

#include <QString>

class QLabel;

namespace jov {

// `html` without the tags that make a label load something (images, linked style sheets). When
// Qt's own reading of the result would still ask for a resource (background images, imports),
// the text is shown as escaped plain text instead. Links are kept.
QString html_without_resources(const QString& html);

// A message whose long words would run off a box's edge: in the text between the tags, every
// word longer than a few dozen characters gets invisible break chances (U+200B). Tags and
// character references are left whole. `rich` says whether `text` is HTML.
QString with_long_word_breaks(const QString& text, bool rich);

// A plain text whose web addresses may break at a slash only: word joiners (U+2060) after every
// other character of an address, the "//" after its scheme included.
QString addresses_break_at_slashes(const QString& text);

// Sets catalogue text on a label: rich text through the filter above, plain text unchanged.
void set_untrusted_label_text(QLabel* label, const QString& text);

} // namespace jov

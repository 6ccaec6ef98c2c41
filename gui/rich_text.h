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

// Sets catalogue text on a label: rich text through the filter above, plain text unchanged.
void set_untrusted_label_text(QLabel* label, const QString& text);

} // namespace jov

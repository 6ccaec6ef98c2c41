// JSON strings in plain ASCII, for the small state files other programs (and older releases
// of this one) read: the resume state and the launcher's update-suppress flag.
#pragma once

#include <QByteArray>
#include <QString>

namespace jov {

// `text` as a quoted JSON string: the short escapes for quote, backslash and the five control
// characters that have one, everything else outside printable ASCII as a lower-case \u escape
// per UTF-16 unit (so characters beyond the BMP come out as surrogate pairs).
QByteArray json_ascii_string(const QString& text);

} // namespace jov

/*
 * Turns text into a quoted JSON string of printable ASCII, escaping everything else.
 */
#include "core/json_ascii.h"

namespace jov {

QByteArray json_ascii_string(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        default:
            if (u >= 0x20 && u < 0x7f) {
                out += static_cast<char>(u);
            } else {
                out += "\\u";
                out += QByteArray::number(u, 16).rightJustified(4, '0');
            }
        }
    }
    out += '"';
    return out;
}

} // namespace jov

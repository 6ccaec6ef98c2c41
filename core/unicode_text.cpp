/*
 * Converts UTF-8 and UTF-32 input to QString, replacing invalid values instead of failing.
 */
#include "core/unicode_text.h"

#include <QStringDecoder>

namespace jov {

QString text_from_utf8(std::string_view utf8)
{
    // ConvertInitialBom makes the decoder treat a leading U+FEFF as text; the default would
    // swallow it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

QString text_from_ucs4(std::u32string_view ucs4)
{
    QString out;
    out.reserve(qsizetype(ucs4.size()));
    for (const char32_t c : ucs4) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.append(QChar(QChar::ReplacementCharacter));
        } else if (QChar::requiresSurrogates(c)) {
            // U+1F600, for example, becomes the pair D83D DE00.
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(char16_t(c)));
        }
    }
    return out;
}

} // namespace jov

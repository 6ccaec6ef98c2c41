// Decoding text the way it was given. Qt's UTF-8 and UCS-4 conversions drop a U+FEFF at the
// very start as if it were a byte-order mark; strings from the manifest, the resume state and
// the HTML reader are taken unchanged, so they keep it.
#pragma once

#include <QString>

#include <string_view>

namespace jov {

// UTF-8 to text; invalid sequences become U+FFFD, a leading U+FEFF stays.
QString text_from_utf8(std::string_view utf8);
// Code points to text; values that are no Unicode scalar value become U+FFFD, a leading U+FEFF
// stays.
QString text_from_ucs4(std::u32string_view ucs4);

} // namespace jov

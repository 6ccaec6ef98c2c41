/*
 * Turns a digest into text, high four bits of each byte first, so 0xa7 gives "a7".
 */
#include "platform/files/sha256.h"

namespace jov::platform {

std::string digest_hex(const std::array<unsigned char, 32>& digest)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const unsigned char b : digest) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0f]);
    }
    return out;
}

} // namespace jov::platform

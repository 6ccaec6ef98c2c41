// CNG's SHA-256 through the platform layer, against the published test vectors.
#include "platform/files/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using jov::platform::Sha256;

namespace {

// Feeds the input in chunks of `piece` bytes, the last one shorter when it does not divide evenly.
// `piece` must not be zero, or the loop would never advance.
std::string hex_of(const std::string& input, std::size_t piece)
{
    Sha256 hash;
    EXPECT_TRUE(hash.ok());
    for (std::size_t at = 0; at < input.size(); at += piece)
        hash.add(input.data() + at, std::min(piece, input.size() - at));
    return hash.finish_hex();
}

} // namespace

TEST(Sha256, Vectors)
{
    EXPECT_EQ(hex_of("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_of("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The message is 56 bytes: 1 and 7 split it into many calls, 64 and 1000 pass it whole. The
    // digest must not depend on the split.
    for (std::size_t piece : { 1, 7, 64, 1000 })
        EXPECT_EQ(hex_of(two_blocks, piece),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex_of(std::string(1000000, 'a'), 4096),
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

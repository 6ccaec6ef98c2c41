// SHA-256 through the system's own implementation (CNG on Windows, libcrypto elsewhere): both
// use the processor's SHA instructions where it has them, which makes hashing a 1 GiB archive
// several times faster than a portable implementation.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace jov::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the system's hash could not be set up or failed on the way; the caller then
    // hashes some other way. Stays false once it is.
    bool ok() const { return _ok; }
    void add(const void* data, std::size_t size);
    // The digest as 64 lower-case hex digits; empty when !ok(). Ends the hash: add() after it
    // is not allowed.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> _state;
    bool _ok = false;
};

// Hex digits of the 32 bytes of a digest.
std::string digest_hex(const std::array<unsigned char, 32>& digest);

} // namespace jov::platform

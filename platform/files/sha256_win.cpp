/*
 * Hashes through a CNG provider and a hash object made from it. The constructor opens both, add()
 * feeds bytes and finish_hex() reads the digest out. They share _ok: the first failed call clears
 * it, and later calls then leave the handles alone.
 */
#include "platform/files/sha256.h"

#include <windows.h>

#include <bcrypt.h>

namespace jov::platform {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        // The hash goes before the provider it was created from; either is still null if the
        // constructor failed early.
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256()
    : _state(std::make_unique<State>())
{
    _ok = BCRYPT_SUCCESS(
              BCryptOpenAlgorithmProvider(&_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        && BCRYPT_SUCCESS(
            BCryptCreateHash(_state->algorithm, &_state->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    // CNG takes at most 4 GiB per call.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (_ok && size > 0) {
        // 2.5 GiB goes in as 1, 1 and 0.5 GiB; the cap also keeps the cast to 32-bit ULONG from
        // losing high bits.
        const ULONG n = size > 0x40000000u ? 0x40000000u : ULONG(size);
        _ok = BCRYPT_SUCCESS(BCryptHashData(_state->hash, const_cast<PUCHAR>(bytes), n, 0));
        bytes += n;
        size -= n;
    }
}

std::string Sha256::finish_hex()
{
    std::array<unsigned char, 32> digest {};
    if (!_ok
        || !BCRYPT_SUCCESS(
            BCryptFinishHash(_state->hash, digest.data(), ULONG(digest.size()), 0))) {
        _ok = false;
        return {};
    }
    return digest_hex(digest);
}

} // namespace jov::platform

#include "platform/files/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace jov::platform {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256()
    : _state(std::make_unique<State>())
{
    _state->ctx = EVP_MD_CTX_new();
    _ok = _state->ctx && EVP_DigestInit_ex(_state->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256()
{
    _state.reset();
    // libcrypto keeps per-thread state (its error queue) that it frees from a thread-exit hook.
    // A worker thread that has just signalled its end may still be exiting when the process
    // ends, after libcrypto's own clean-up has removed that hook: the block is then never freed.
    // Letting go of it here, on the thread that hashed, ends that race; the next hash on this
    // thread sets it up again.
    OPENSSL_thread_stop();
}

void Sha256::add(const void* data, std::size_t size)
{
    if (_ok && size > 0)
        _ok = EVP_DigestUpdate(_state->ctx, data, size) == 1;
}

std::string Sha256::finish_hex()
{
    std::array<unsigned char, 32> digest {};
    unsigned int length = 0;
    if (!_ok || EVP_DigestFinal_ex(_state->ctx, digest.data(), &length) != 1
        || length != digest.size()) {
        _ok = false;
        return {};
    }
    return digest_hex(digest);
}

} // namespace jov::platform

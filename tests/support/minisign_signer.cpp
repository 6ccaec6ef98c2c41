/*
 * Makes an Ed25519 key pair with libgcrypt and writes keys and signatures as minisign text. The
 * constructor copies the raw key bytes out of the generated S-expression, and sign() packs them
 * into a new one for each signature. No call reports an error: a failed step leaves an empty byte
 * array, which is_valid() or the caller of sign() has to notice.
 */
#include "support/minisign_signer.h"

#include <gcrypt.h>

#include <mutex>

namespace jov::test {

namespace {

void init_gcrypt()
{
    // Runs once per process, and leaves libgcrypt alone if other code has already finished setting
    // it up.
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return;
        // Must come before the other set-up calls, since it also initialises the library; the
        // finished flag goes last.
        gcry_check_version(GCRYPT_VERSION);
        // Test keys only: no secure memory.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

QByteArray token_data(gcry_sexp_t sexp, const char* name)
{
    gcry_sexp_t token = gcry_sexp_find_token(sexp, name, 0);
    if (!token)
        return QByteArray();
    // Element 0 of the list is its name, element 1 the value. The bytes belong to the token, so
    // they are copied before it is released.
    size_t length = 0;
    const char* data = gcry_sexp_nth_data(token, 1, &length);
    QByteArray bytes = data ? QByteArray(data, qsizetype(length)) : QByteArray();
    gcry_sexp_release(token);
    return bytes;
}

// The raw 32-byte point; libgcrypt may put the 0x40 prefix of its compressed form before it.
QByteArray raw_point(QByteArray q)
{
    // The size test matters: a plain 32-byte point may itself begin with 0x40 and must stay whole.
    if (q.size() == 33 && q.at(0) == '\x40')
        q.remove(0, 1);
    return q;
}

} // namespace

MinisignSigner::MinisignSigner()
{
    init_gcrypt();
    gcry_sexp_t parameters = nullptr;
    gcry_sexp_t pair = nullptr;
    // If either step fails, both key members stay empty and is_valid() is false. Releasing a null
    // S-expression does nothing.
    if (gcry_sexp_build(&parameters, nullptr, "(genkey(ecc(curve Ed25519)(flags eddsa)))") == 0
        && gcry_pk_genkey(&pair, parameters) == 0) {
        _public_key = raw_point(token_data(pair, "q"));
        _secret = token_data(pair, "d");
    }
    gcry_sexp_release(parameters);
    gcry_sexp_release(pair);
    _key_id.resize(8);
    gcry_randomize(_key_id.data(), size_t(_key_id.size()), GCRY_STRONG_RANDOM);
}

QString MinisignSigner::public_key_text() const
{
    // 2 + 8 + 32 = 42 bytes, so 56 base64 characters. The key says "Ed" for both signature forms.
    const QByteArray blob = QByteArrayLiteral("Ed") + _key_id + _public_key;
    return QStringLiteral("untrusted comment: minisign public key of a test\n")
        + QString::fromLatin1(blob.toBase64()) + QLatin1Char('\n');
}

namespace {

QByteArray ed25519_sign(
    const QByteArray& point, const QByteArray& secret, const QByteArray& message)
{
    gcry_sexp_t key = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t signature = nullptr;
    QByteArray out;
    if (gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))",
            int(point.size()), point.constData(), int(secret.size()), secret.constData())
            == 0
        && gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
               int(message.size()), message.constData())
            == 0
        && gcry_pk_sign(&signature, data, key) == 0) {
        const QByteArray r = token_data(signature, "r");
        const QByteArray s = token_data(signature, "s");
        // An Ed25519 signature is R then S, 32 bytes each; other sizes give an empty result.
        if (r.size() == 32 && s.size() == 32)
            out = r + s;
    }
    gcry_sexp_release(key);
    gcry_sexp_release(data);
    gcry_sexp_release(signature);
    return out;
}

} // namespace

QByteArray MinisignSigner::sign(
    const QByteArray& data, const QByteArray& trusted_comment, bool legacy) const
{
    QByteArray signed_part = data;
    if (!legacy) {
        // The 64 bytes must exist beforehand, because the hash is written straight into the
        // buffer.
        signed_part = QByteArray(64, '\0');
        gcry_md_hash_buffer(
            GCRY_MD_BLAKE2B_512, signed_part.data(), data.constData(), size_t(data.size()));
    }
    const QByteArray signature = ed25519_sign(_public_key, _secret, signed_part);
    // Covers the 64 raw signature bytes and the comment text, without the "trusted comment: "
    // label, so neither can be swapped alone.
    const QByteArray global = ed25519_sign(_public_key, _secret, signature + trusted_comment);
    if (signature.isEmpty() || global.isEmpty())
        return QByteArray();
    const QByteArray blob
        = (legacy ? QByteArrayLiteral("Ed") : QByteArrayLiteral("ED")) + _key_id + signature;
    return QByteArrayLiteral("untrusted comment: signature from a test key\n") + blob.toBase64()
        + "\ntrusted comment: " + trusted_comment + '\n' + global.toBase64() + '\n';
}

} // namespace jov::test

/*
 * Verifies minisign signatures with libgcrypt and reads the text forms of the key, the signature
 * file and the signing time. verify_minisign parses the file, settles algorithm and key id, and
 * then makes two Ed25519 checks: one over the BLAKE2b-512 hash of the data, one over that
 * signature joined with the trusted comment. The comment is handed out after both hold;
 * signing_time_of checks no signature itself, so its input should come from a Valid result. The
 * library is set up once per process, on first need.
 */
#include "core/catalogue/manifest_signature.h"

#include <QList>

#include <gcrypt.h>

#include <mutex>

#ifndef JOV_CATALOGUE_PUBLIC_KEY
#error "JOV_CATALOGUE_PUBLIC_KEY comes from the build settings"
#endif

#include <algorithm>

namespace jov {

namespace {

// The tags differ by case alone, so they must be compared exactly: "Ed" marks a key or a legacy
// signature, "ED" a signature over the hash.
const QByteArray PUBLIC_KEY_ALGORITHM = QByteArrayLiteral("Ed");
const QByteArray PREHASHED_ALGORITHM = QByteArrayLiteral("ED");
const QByteArray LEGACY_ALGORITHM = QByteArrayLiteral("Ed");
const QByteArray UNTRUSTED_PREFIX = QByteArrayLiteral("untrusted comment: ");
const QByteArray TRUSTED_PREFIX = QByteArrayLiteral("trusted comment: ");
// After a two-byte tag, a key decodes to 2 + 8 + 32 = 42 bytes and a signature line to 2 + 8 + 64
// = 74.
constexpr int KEY_ID_BYTES = 8;
constexpr int KEY_BYTES = 32;
constexpr int SIGNATURE_BYTES = 64;
constexpr int HASH_BYTES = 64;

// Base64 in its one canonical spelling, or nothing: no blanks, no missing padding.
std::optional<QByteArray> strict_base64(const QByteArray& text)
{
    const auto decoded
        = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again catches what decoding may let through: "QR==" yields the same byte as "QQ==",
    // but just the latter comes back unchanged. Empty text passes, and the callers' size checks
    // refuse it.
    if (!decoded || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

// Lines without their "\r\n" or "\n".
QList<QByteArray> lines_of(const QByteArray& text)
{
    // Text that ends in a newline yields a last empty line, which the callers drop.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// The decoded parts of a signature file. The signature excludes its tag and key id, and the
// comment excludes its prefix, because the second check runs over exactly these bytes joined.
struct SignatureFile {
    QByteArray algorithm;
    QByteArray key_id;
    QByteArray signature;
    QByteArray trusted_comment;
    QByteArray global_signature;
};

std::optional<SignatureFile> parse_signature_file(const QByteArray& text)
{
    if (text.size() > MAX_SIGNATURE_BYTES)
        return std::nullopt;
    QList<QByteArray> lines = lines_of(text);
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    // The four lines are untrusted comment, signature, trusted comment, global signature. Blank
    // lines at the end were dropped; one in between makes five and fails.
    if (lines.size() != 4 || !lines[0].startsWith(UNTRUSTED_PREFIX)
        || !lines[2].startsWith(TRUSTED_PREFIX))
        return std::nullopt;
    const auto signature = strict_base64(lines[1]);
    const auto global = strict_base64(lines[3]);
    if (!signature || signature->size() != 2 + KEY_ID_BYTES + SIGNATURE_BYTES || !global
        || global->size() != SIGNATURE_BYTES)
        return std::nullopt;
    // Cuts the 74 bytes into 0-1 for the tag, 2-9 for the key id and 10-73 for the signature. The
    // tag is not judged here, so verify_minisign can give the legacy form its own answer.
    return SignatureFile { signature->left(2), signature->mid(2, KEY_ID_BYTES),
        signature->mid(2 + KEY_ID_BYTES), lines[2].mid(TRUSTED_PREFIX.size()), *global };
}

// Whether libgcrypt can be used. The first call decides for the whole process; a failure is not
// tried again.
bool crypto_ready()
{
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // Another library of the process may have set libgcrypt up already; then it is ours
        // to use as it stands.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            ready = gcry_md_test_algo(GCRY_MD_BLAKE2B_512) == 0;
            return;
        }
        // libgcrypt wants this call before its other functions. It gives null when the library is
        // older than the header built against, and ready then stays false.
        if (!gcry_check_version(GCRYPT_VERSION))
            return;
        // Only public keys pass through here: no secure memory is needed.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        // Has to follow the secure memory setting, as it closes the set-up.
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        // The digest length must match because verify_minisign lets the library write into a
        // buffer of HASH_BYTES.
        ready = gcry_md_test_algo(GCRY_MD_BLAKE2B_512) == 0
            && gcry_md_get_algo_dlen(GCRY_MD_BLAKE2B_512) == HASH_BYTES;
    });
    return ready;
}

// Frees an S-expression at the end of its scope.
struct Sexp {
    gcry_sexp_t value = nullptr;
    Sexp() = default;
    // A copy would release the same expression twice. Releasing null does nothing, so the early
    // returns in ed25519_holds may leave some unset.
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;
    ~Sexp() { gcry_sexp_release(value); }
};

// Ed25519 (pure EdDSA) over `message`, which is always short here: a 64-byte hash, or a
// signature and its comment. libgcrypt 1.10 aborts on very large messages, so the whole file
// never goes in.
bool ed25519_holds(const QByteArray& key, const QByteArray& message, const QByteArray& signature)
{
    Sexp public_key;
    Sexp data;
    Sexp sig;
    if (gcry_sexp_build(&public_key.value, nullptr,
            "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", int(key.size()),
            key.constData()))
        return false;
    if (gcry_sexp_build(&data.value, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
            int(message.size()), message.constData()))
        return false;
    // The first 32 bytes are r and the last 32 are s. The signature must hold 64 bytes, as the
    // lengths are not taken from it; parse_signature_file sees to that.
    if (gcry_sexp_build(&sig.value, nullptr, "(sig-val(eddsa(r %b)(s %b)))", SIGNATURE_BYTES / 2,
            signature.constData(), SIGNATURE_BYTES / 2,
            signature.constData() + SIGNATURE_BYTES / 2))
        return false;
    // A wrong signature and an error inside the library both give a non-zero code, and both count
    // as not holding.
    return gcry_pk_verify(sig.value, data.value, public_key.value) == 0;
}

} // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(const QString& text)
{
    QList<QByteArray> lines;
    // Blank lines and outer blanks are dropped, so the key may be given alone or with its comment
    // line above it.
    for (const QByteArray& line : lines_of(text.toUtf8())) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    // The prefix is trimmed as the lines were; otherwise an empty comment, having lost its final
    // blank, would not match.
    if (lines.isEmpty() || lines.size() > 2
        || (lines.size() == 2 && !lines[0].startsWith(UNTRUSTED_PREFIX.trimmed())))
        return std::nullopt;
    const auto decoded = strict_base64(lines.constLast());
    if (!decoded || decoded->size() != 2 + KEY_ID_BYTES + KEY_BYTES
        || !decoded->startsWith(PUBLIC_KEY_ALGORITHM))
        return std::nullopt;
    return MinisignPublicKey { decoded->mid(2, KEY_ID_BYTES), decoded->mid(2 + KEY_ID_BYTES) };
}

const QString& CATALOGUE_PUBLIC_KEY()
{
    static const QString key = QStringLiteral(JOV_CATALOGUE_PUBLIC_KEY);
    return key;
}

QString signature_check_message(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::Valid:
        return QStringLiteral("the signature is valid");
    case SignatureCheck::NoKey:
        return QStringLiteral("the built-in catalogue key is not a minisign public key");
    case SignatureCheck::Malformed:
        return QStringLiteral("the signature file is not in minisign's format");
    case SignatureCheck::LegacyUnhashed:
        return QStringLiteral(
            "the signature is in minisign's legacy form over the whole file, which is refused");
    case SignatureCheck::OtherKey:
        return QStringLiteral("the signature was made with another key");
    case SignatureCheck::ManifestChanged:
        return QStringLiteral("the manifest is not the one that was signed");
    case SignatureCheck::CommentChanged:
        return QStringLiteral("the trusted comment is not the one that was signed");
    case SignatureCheck::NoCrypto:
        return QStringLiteral("the signature library could not be started");
    }
    // Reached just for a value outside the enumerators. With no default label, compilers can warn
    // when a new one lacks its message.
    return QString();
}

std::optional<qint64> signing_time_of(const QByteArray& trusted_comment)
{
    // "timestamp:1700000000\tfile:x" gives 1700000000. The first timestamp field decides: if it is
    // malformed, later ones are not tried.
    for (const QByteArray& field : trusted_comment.split('\t')) {
        if (!field.startsWith("timestamp:"))
            continue;
        const QByteArray digits = field.mid(10);
        // The digits are checked by hand because toLongLong would also take a sign or blanks. It
        // then clears numeric if the number overflows, so both cases give no time.
        bool numeric = !digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(), [](char c) {
            return c >= '0' && c <= '9';
        });
        const qint64 time = numeric ? digits.toLongLong(&numeric) : 0;
        return numeric ? std::optional<qint64>(time) : std::nullopt;
    }
    return std::nullopt;
}

SignatureCheck verify_minisign(const QByteArray& data, const QByteArray& signature,
    const MinisignPublicKey& key, QByteArray* trusted_comment)
{
    if (key.key_id.size() != KEY_ID_BYTES || key.key.size() != KEY_BYTES)
        return SignatureCheck::NoKey;
    const std::optional<SignatureFile> file = parse_signature_file(signature);
    if (!file)
        return SignatureCheck::Malformed;
    if (file->algorithm == LEGACY_ALGORITHM)
        return SignatureCheck::LegacyUnhashed;
    if (file->algorithm != PREHASHED_ALGORITHM)
        return SignatureCheck::Malformed;
    // The id just names the key and proves nothing; comparing it first lets a different key be
    // told apart from changed data.
    if (file->key_id != key.key_id)
        return SignatureCheck::OtherKey;
    if (!crypto_ready())
        return SignatureCheck::NoCrypto;

    QByteArray hash(HASH_BYTES, '\0');
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, hash.data(), data.constData(), size_t(data.size()));
    if (!ed25519_holds(key.key, hash, file->signature))
        return SignatureCheck::ManifestChanged;
    // Ties the comment to this signature. Without it the timestamp could be edited unnoticed, and
    // the age check in _signature_failure would compare a wrong time.
    if (!ed25519_holds(key.key, file->signature + file->trusted_comment, file->global_signature))
        return SignatureCheck::CommentChanged;
    // On other results the caller's array stays as it was; a null pointer means the comment is not
    // wanted.
    if (trusted_comment)
        *trusted_comment = file->trusted_comment;
    return SignatureCheck::Valid;
}

} // namespace jov

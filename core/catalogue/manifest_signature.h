// The catalogue's signature: a detached minisign signature beside the manifest, checked against
// the public key the program was built with.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace jov {

// A minisign public key: "Ed", an 8-byte key id and the 32-byte Ed25519 key, base64 encoded.
struct MinisignPublicKey {
    QByteArray key_id; // 8 bytes
    QByteArray key; // 32 bytes
};

// The key from its text form: the base64 line, optionally after an "untrusted comment:" line.
// std::nullopt for anything else.
std::optional<MinisignPublicKey> parse_minisign_public_key(const QString& text);

// The catalogue key this program was built with (the JOV_CATALOGUE_PUBLIC_KEY build setting);
// empty when the catalogue is not signed. No environment variable can change it.
const QString& CATALOGUE_PUBLIC_KEY();

// The signature file lives beside the manifest: its address with ".minisig" added to the path.
inline const QString SIGNATURE_SUFFIX = QStringLiteral(".minisig");
// A minisign signature is a few hundred bytes; its trusted comment is at most 8 KiB.
inline constexpr qint64 MAX_SIGNATURE_BYTES = 16 * 1024;

enum class SignatureCheck {
    Valid,
    NoKey, // the built-in key is not a minisign public key
    Malformed, // not a minisign signature file (truncated, garbage, too long)
    LegacyUnhashed, // the old form that signs the whole file instead of its BLAKE2b-512 hash
    OtherKey, // made with a key of another id
    ManifestChanged, // the signature over the file's hash does not hold
    CommentChanged, // the signature over the trusted comment does not hold
    NoCrypto, // the cryptographic library could not be started
};

// The fixed description of each outcome, as it follows the failure's kind.
QString signature_check_message(SignatureCheck check);

// Checks `signature` (the text of a .minisig file) over `data` with `key`. Only the pre-hashed
// form is accepted: Ed25519 over the BLAKE2b-512 of the data, and the global signature over
// the signature and the trusted comment. Never throws.
// `trusted_comment`, when given, receives the signed comment of a valid signature.
SignatureCheck verify_minisign(const QByteArray& data, const QByteArray& signature,
    const MinisignPublicKey& key, QByteArray* trusted_comment = nullptr);

// The signing time in a trusted comment as minisign and the project's signing script write it
// ("timestamp:<seconds since 1970>\tfile:<name>\thashed"); none when it names none.
std::optional<qint64> signing_time_of(const QByteArray& trusted_comment);

} // namespace jov

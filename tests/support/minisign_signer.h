// Signs like minisign, for tests: a fresh Ed25519 key made at run time and signature files in
// minisign's format, good or deliberately spoilt.
#pragma once

#include <QByteArray>
#include <QString>

namespace jov::test {

class MinisignSigner {
public:
    // A new random key and key id; is_valid() is false when libgcrypt could not make one.
    MinisignSigner();

    bool is_valid() const { return _public_key.size() == 32 && _secret.size() == 32; }
    QByteArray key_id() const { return _key_id; }
    // "untrusted comment: …" and the base64 line, as minisign writes a .pub file.
    QString public_key_text() const;

    // The .minisig text for `data`: the pre-hashed form ("ED", Ed25519 over BLAKE2b-512) or,
    // with `legacy`, the old form over the data itself ("Ed").
    QByteArray sign(const QByteArray& data,
        const QByteArray& trusted_comment = QByteArrayLiteral("timestamp:1700000000"),
        bool legacy = false) const;

private:
    QByteArray _key_id;
    QByteArray _public_key;
    QByteArray _secret;
};

} // namespace jov::test

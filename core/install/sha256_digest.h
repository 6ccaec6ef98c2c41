// SHA-256 as lower-case hex, fed in pieces: the system's implementation (the processor's SHA
// instructions where it has them), or Qt's portable one where the system's cannot be set up.
#pragma once

#include "platform/files/sha256.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <atomic>
#include <optional>

namespace jov {

class Sha256Digest {
public:
    Sha256Digest();
    void add(const char* data, qsizetype size);
    // The 64 hex digits; empty when the system's hash failed after it had started.
    QByteArray hex();

private:
    platform::Sha256 _system;
    std::optional<QCryptographicHash> _portable;
};

// The hex digest of a file read in pieces; empty when it cannot be read, or when `stop` is set
// on the way.
QByteArray file_sha256(const QString& path, const std::atomic_bool* stop = nullptr);

} // namespace jov

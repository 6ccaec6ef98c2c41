/*
 * Computes SHA-256 over data fed in pieces, so hashing a file needs memory for one piece only,
 * whatever the file's size.
 */
#include "core/install/sha256_digest.h"

#include "platform/files/file_ops.h"

#include <QDir>
#include <QFile>

namespace jov {

namespace {
constexpr qsizetype FILE_PIECE_SIZE = qsizetype(1) << 20;
}

Sha256Digest::Sha256Digest()
{
    // Decided once per object: add and hex both test `_portable`, so every piece and the result go
    // through the same implementation.
    if (!_system.ok())
        _portable.emplace(QCryptographicHash::Sha256);
}

void Sha256Digest::add(const char* data, qsizetype size)
{
    if (_portable)
        _portable->addData(QByteArrayView(data, size));
    else
        _system.add(data, std::size_t(size));
}

QByteArray Sha256Digest::hex()
{
    if (_portable)
        return _portable->result().toHex();
    return QByteArray::fromStdString(_system.finish_hex());
}

QByteArray file_sha256(const QString& path, const std::atomic_bool* stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    Sha256Digest digest;
    QByteArray piece(FILE_PIECE_SIZE, Qt::Uninitialized);
    const std::string probe_path = QDir::toNativeSeparators(path).toStdString();
    for (;;) {
        platform::file_probe(platform::FileProbe::hash_piece, probe_path);
        // Looked at before each piece of 1048576 bytes. A stop returns the same empty array as a
        // read error, so the caller must consult its own flag to tell them apart.
        if (stop && stop->load())
            return {};
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0)
            return {};
        if (got == 0)
            break;
        digest.add(piece.constData(), qsizetype(got));
    }
    return digest.hex();
}

} // namespace jov

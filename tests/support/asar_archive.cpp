#include "support/asar_archive.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <memory>

namespace jov::test {

namespace {

constexpr qint64 BLOCK_SIZE = 4 * 1024 * 1024;

QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

// One file's entry as the packer writes it; `blocks` are the hex digests of its 4 MiB blocks.
QByteArray entry(const QString& name, qint64 size, qint64 offset, const QByteArray& hash,
    const QList<QByteArray>& blocks)
{
    QByteArray out = '"' + name.toUtf8() + "\":{\"size\":" + QByteArray::number(size)
        + ",\"offset\":\"" + QByteArray::number(offset)
        + "\",\"integrity\":{\"algorithm\":\"SHA256\",\"hash\":\"" + hash
        + "\",\"blockSize\":" + QByteArray::number(BLOCK_SIZE) + ",\"blocks\":[";
    for (qsizetype i = 0; i < blocks.size(); ++i)
        out += (i ? ",\"" : "\"") + blocks[i] + '"';
    return out + "]}}";
}

// The header pickles around an index: what comes before the first file's byte.
QByteArray header(const QByteArray& index)
{
    const qint64 padded = (index.size() + 4 + 3) / 4 * 4; // string length field + text, aligned
    QByteArray out = u32(4) + u32(quint32(padded + 4)) + u32(quint32(padded))
        + u32(quint32(index.size())) + index;
    out.append(QByteArray(padded - 4 - index.size(), '\0'));
    return out;
}

struct Digests {
    QByteArray hash;
    QList<QByteArray> blocks;
};

template <typename Read> Digests digests(qint64 size, Read read)
{
    QCryptographicHash whole(QCryptographicHash::Sha256);
    Digests d;
    for (qint64 at = 0; at < size || (size == 0 && d.blocks.isEmpty()); at += BLOCK_SIZE) {
        const QByteArray block = read(at, std::min(BLOCK_SIZE, size - at));
        whole.addData(block);
        d.blocks.append(QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex());
    }
    d.hash = whole.result().toHex();
    return d;
}

QByteArray placeholder_digest()
{
    return QByteArray(64, '0');
}

// The index of the one-file archive whose file holds `payload` bytes. Every digest has one
// length, so placeholder digests give the header's length before the file is hashed.
QByteArray sized_index(const QString& name, qint64 payload, const Digests& d)
{
    return "{\"files\":{" + entry(name, payload, 0, d.hash, d.blocks) + "}}";
}

struct Sized {
    QByteArray head; // the archive's header, whole; the pattern follows it
};

QMutex sized_mutex;
std::map<std::pair<qint64, qint64>, std::shared_ptr<const Sized>> sized_cache;

// byte i of the file is pattern byte (shift + i) past the header.
std::shared_ptr<const Sized> sized(qint64 size, qint64 shift)
{
    QMutexLocker lock(&sized_mutex);
    if (auto it = sized_cache.find({ size, shift }); it != sized_cache.end())
        return it->second;
    // The header's length depends on the payload's (its digits, its block count) and the
    // payload fills what the header leaves; the name's length absorbs what alignment leaves.
    for (int pad = 0; pad < 8; ++pad) {
        const QString name
            = QStringLiteral("build") + QString(pad, QLatin1Char('_')) + QStringLiteral(".bin");
        qint64 payload = size - 16;
        for (int round = 0; round < 6; ++round) {
            Digests fake;
            fake.hash = placeholder_digest();
            for (qint64 at = 0; at < payload || fake.blocks.isEmpty(); at += BLOCK_SIZE)
                fake.blocks.append(placeholder_digest());
            const qint64 head = header(sized_index(name, payload, fake)).size();
            if (head + payload == size) {
                const Digests real = digests(payload, [head, shift](qint64 at, qint64 length) {
                    return pattern_bytes(shift + head + at, length);
                });
                auto made = std::make_shared<Sized>();
                made->head = header(sized_index(name, payload, real));
                Q_ASSERT(made->head.size() == head);
                sized_cache[{ size, shift }] = made;
                return made;
            }
            payload = size - head;
        }
    }
    qFatal("no archive of exactly %lld bytes", static_cast<long long>(size));
}

} // namespace

QByteArray asar_archive(const QList<QPair<QString, QByteArray>>& files)
{
    QByteArray index = "{\"files\":{";
    QByteArray data;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QByteArray& bytes = files[i].second;
        const Digests d = digests(
            bytes.size(), [&bytes](qint64 at, qint64 length) { return bytes.mid(at, length); });
        index
            += (i ? "," : "") + entry(files[i].first, bytes.size(), data.size(), d.hash, d.blocks);
        data += bytes;
    }
    index += "}}";
    return header(index) + data;
}

QByteArray asar_of(const QByteArray& text)
{
    return asar_archive({ { QStringLiteral("main.js"), text } });
}

qint64 archive_header_size(qint64 size)
{
    Q_ASSERT(size >= ARCHIVE_MIN_SIZE);
    return sized(size, 0)->head.size();
}

QByteArray archive_bytes(qint64 size, qint64 offset, qint64 length, qint64 shift)
{
    const std::shared_ptr<const Sized> made = sized(size, shift);
    const qint64 head = made->head.size();
    length = std::min(length, size - offset);
    if (length <= 0 || offset < 0)
        return {};
    QByteArray out;
    if (offset < head)
        out = made->head.mid(offset, std::min(length, head - offset));
    const qint64 from = offset + out.size();
    out += pattern_bytes(shift + from, length - out.size());
    return out;
}

QByteArray archive_bytes(qint64 size)
{
    return archive_bytes(size, 0, size);
}

Body archive_body(qint64 size)
{
    sized(size, 0); // hashed here, on the test's thread, not while the server sends
    return Body { size,
        [size](qint64 offset, qint64 length) { return archive_bytes(size, offset, length); } };
}

} // namespace jov::test

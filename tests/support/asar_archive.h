// Electron archives (app.asar) for the tests, laid out byte for byte as @electron/asar writes
// them: the two header pickles, the JSON index with each file's size, offset and SHA-256
// integrity (4 MiB blocks), then the files' bytes in order. tst_asar_archive proves the layout
// against archives the real packer made (tests/fixtures/asar).
#pragma once

#include "support/loopback_server.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace jov::test {

// An archive holding these files at its top level, in this order.
QByteArray asar_archive(const QList<QPair<QString, QByteArray>>& files);

// A small archive whose one file, main.js, holds `text`: different texts give different
// archives, each a whole one.
QByteArray asar_of(const QByteArray& text);

// An archive of exactly `size` bytes (at least ARCHIVE_MIN_SIZE) with one file whose bytes are
// the loopback pattern at the same offsets: byte i of the archive is pattern byte i for every
// i past the header. Made once per size in a process (its integrity hashes the whole file).
inline constexpr qint64 ARCHIVE_MIN_SIZE = 512;
Body archive_body(qint64 size);
// The bytes [offset, offset + length) of archive_body(size); with a `shift`, of another archive
// of that size whose file holds the pattern from that much further on (the launcher's own, say).
QByteArray archive_bytes(qint64 size, qint64 offset, qint64 length, qint64 shift = 0);
// The whole of archive_body(size).
QByteArray archive_bytes(qint64 size);
// Its header's length: the archive's bytes from here on are the pattern's.
qint64 archive_header_size(qint64 size);

} // namespace jov::test

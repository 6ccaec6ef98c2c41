// Whether a file is an Electron archive (app.asar) as a whole, checked by its index and its
// length only: the two header pickles agree, the JSON index parses, and every entry stored in
// the archive lies inside the file (unpacked entries and links hold no bytes in it). What a web
// page or a compressed body looks like is told apart, so the player reads the right cause.
#pragma once

#include <QString>

#include <atomic>

namespace jov {

enum class ArchiveCheck {
    archive, // an archive whose index parses and whose length holds every entry
    web_page, // HTML: a login page, a proxy's or a CDN's error page
    compressed, // a gzip body, not unpacked on the way
    not_archive, // something else, or an archive cut short or with a broken index
    unreadable, // the file could not be read
};

struct ArchiveVerdict {
    ArchiveCheck check = ArchiveCheck::unreadable;
    QString detail; // for the log: what was found where
    // The file begins with the first header pickle of an archive (whole or not).
    bool begins_like_archive = false;
};

// The largest index taken: a 1 GiB launcher archive has an index of a few MiB.
inline constexpr qint64 MAX_ASAR_INDEX_BYTES = qint64(64) << 20;

ArchiveVerdict check_asar_file(const QString& path);

// The sentence for the player when a download (`downloaded`) or a given file is no archive;
// empty for `archive`.
QString archive_check_sentence(ArchiveCheck check, bool downloaded);

} // namespace jov

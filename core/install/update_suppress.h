// The launcher side's update-suppress flag, written in its cleared state right after a new
// archive is in place, so no suppression set for an earlier build carries over.
#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QString>

namespace jov {

inline constexpr QLatin1String CIG_UPDATE_SUPPRESS_FILE_NAME("jov-cig-update-suppress.json");

// The flag file's exact bytes: the members "suppressed" (false), "updatedAt" (UTC,
// "%Y-%m-%dT%H:%M:%SZ") and "clearedBy" (source), two-space indent, CR LF, no line break
// after the closing brace, ASCII with \u escapes.
QByteArray cig_update_suppress_bytes(const QDateTime& updated_at, const QString& source);

// Writes the cleared flag into "rsirclauncher" (created when missing) and into "RSI Launcher"
// and "rsilauncher" when they exist, below APPDATA (or ~/AppData/Roaming). Each file is written
// whole; a folder that fails does not stop the next. Reports nothing.
void clear_cig_update_suppress(const QString& source = QStringLiteral("jov-installer"));

} // namespace jov

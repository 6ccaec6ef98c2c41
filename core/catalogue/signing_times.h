// The newest signing time accepted for each catalogue address, kept between runs: a signed
// manifest older than one already seen here (a stale mirror, or one replayed on the way) is
// refused. Only signing times are compared, never the local clock, so a wrong clock locks
// nobody out.
#pragma once

#include <QString>

#include <optional>

namespace jov {

// %LOCALAPPDATA%\JOV Installer\catalogue-times.json; $XDG_STATE_HOME/jov-installer/... elsewhere.
QString signing_times_path();

// The newest signing time accepted for `address`; none when none was.
std::optional<qint64> newest_signing_time(const QString& address);
// Keeps `time` for `address` when it is newer than the one kept (written whole; false when it
// could not be written).
bool remember_signing_time(const QString& address, qint64 time);

} // namespace jov

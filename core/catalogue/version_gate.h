// Whether the manifest lets this installer version run.
#pragma once

#include "core/json_values.h"

#include <QString>

#include <utility>

namespace jov {

inline const QString DEFAULT_OUTDATED_MESSAGE = QStringLiteral(
    "This Version of the Installer is outdated. Please download the latest version.");
// Shown when the manifest cannot be fetched: the version cannot be checked, so nothing goes on.
inline const QString MANIFEST_UNAVAILABLE_TEXT = QStringLiteral(
    "Could not verify installer version (manifest unavailable).\n\nDetails: %1\n\nFor safety "
    "reasons, the installer cannot continue.");
inline const QString OUTDATED_MESSAGE_SUFFIX
    = QStringLiteral("<br><br>The installer will now exit.");

// (true, "") when the trimmed INSTALLER_VERSION is one of the trimmed entries of
// `installer_version` exactly (text, not numbers); otherwise (false, HTML message): the
// manifest's `other_version_message` or the built-in one, followed by the exit line.
std::pair<bool, QString> validate_installer_version(const Json& manifest);

} // namespace jov

// Program-wide facts that several modules share.
#pragma once

#include <QString>

namespace jov {

inline const QString INSTALLER_VERSION = QStringLiteral("2.0.7");
inline const QString APP_TITLE = QStringLiteral("JOV Installer");
inline const QString APP_USER_MODEL_ID = QStringLiteral("JOV.Installer");

} // namespace jov

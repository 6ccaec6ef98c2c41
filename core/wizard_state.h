// Names of the shared state of one run, held as dynamic properties on the wizard.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace jov {

namespace prop {
inline constexpr char ASAR_PATH[] = "asar_path";
inline constexpr char BUILD_ID[] = "build_id";
inline constexpr char DOWNLOAD_URL[] = "download_url";
inline constexpr char MOD_VERSION[] = "mod_version";
inline constexpr char PROJECT_NAME[] = "project_name";
inline constexpr char AUTO_UPDATE[] = "auto_update";
inline constexpr char UPDATER_URL[] = "updater_url";
// What the manifest says to verify the download against, and the record's project id.
inline constexpr char PROJECT_ID[] = "project_id";
inline constexpr char BUILD_SHA256[] = "build_sha256";
inline constexpr char BUILD_SIZE[] = "build_size";
inline constexpr char UPDATER_SHA256[] = "updater_sha256";
inline constexpr char CACHED_MANIFEST[] = "cached_manifest";
inline constexpr char INSTALL_SUCCESS[] = "install_success";
inline constexpr char INSTALL_MESSAGE[] = "install_message";
inline constexpr char START_LAUNCHER_AFTER_FINISH[] = "start_launcher_after_finish";
} // namespace prop

namespace field {
inline const QString RSI_USER_PATH = QStringLiteral("rsi_user_path");
inline const QString TOKEN = QStringLiteral("token");
} // namespace field

// An absent property reads as the empty text.
inline QString property_text(const QObject* o, const char* name)
{
    if (!o)
        return QString();
    const QVariant v = o->property(name);
    return v.isValid() ? v.toString() : QString();
}

// An absent property reads as false.
inline bool property_bool(const QObject* o, const char* name)
{
    if (!o)
        return false;
    const QVariant v = o->property(name);
    return v.isValid() && v.toBool();
}

} // namespace jov

// Restarting with administrator rights when the launcher's folder cannot be written, and
// picking the installation up again in the elevated instance.
#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <optional>

namespace jov {

inline const QString ELEVATION_RESUME_ARG = QStringLiteral("--jov-elevated-resume");

// One argument as the Windows command line quotes it for the program it starts.
QString quote_cmd_arg(const QString& a);
// The parameter text of the elevated start: extra arguments not yet present go in front.
QString elevation_parameters(const QStringList& current_args, const QStringList& extra_args);

bool is_admin_windows();
bool relaunch_as_admin_windows(const QStringList& extra_args);

// Where the resume state file lies: in the TEMP folder (the working folder without one).
QString elevation_state_path();
bool install_location_writable(const QString& asar_path, bool install_updater);
bool install_requires_admin_elevation(const QString& asar_path, bool install_updater);

// A launcher folder this user cannot write because another user owns it (a `sudo wine` leaves
// root's files in a player's prefix): the owner's name, of the first of the archive's folder,
// the archive, the backups folder and the updater that is not this user's. Nothing when the
// folder can be written, and on Windows, where elevation is the answer instead.
std::optional<QString> install_location_other_owner(const QString& asar_path, bool install_updater);
// What to tell the player then, before anything is downloaded.
QString other_owner_message(const QString& owner, const QString& folder);

// The file's exact bytes for a state (one line, ", " and ": ", \u escapes, no final newline):
// the members of the wizard state's resume keys, in their order.
QByteArray encode_elevation_state(const nlohmann::json& data);
// Writes the resume state file whole; false when it could not be written.
bool save_elevation_resume_state(const nlohmann::json& data);
// Reads and deletes the resume state file; nothing unless the resume argument is among
// `args` (the program's arguments by default) and the file holds a JSON object.
std::optional<nlohmann::json> load_elevation_resume_state();
std::optional<nlohmann::json> load_elevation_resume_state(const QStringList& args);

// Whether a loaded state may be acted on: a non-empty object whose asar_path is still the
// archive of an RSI Launcher installation. The file lies in a folder other programs can write,
// so the elevated instance does not take its word for where to install.
bool resume_state_usable(const nlohmann::json& state);

} // namespace jov

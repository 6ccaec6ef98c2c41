/*
 * Decides whether an install needs administrator rights on Windows, restarts the program elevated
 * with its own arguments, and hands the wizard's state to the new process through a JSON file. The
 * state has to be saved before the relaunch, because the new instance reads it from the same path,
 * and only when the resume argument is on its command line. Loading uses the file up, so one save
 * serves one restart. Off Windows no elevation is asked for; a path owned by another user is
 * looked up instead, so that a message can name the owner.
 */
#include "core/install/elevation.h"
#include "core/unicode_text.h"

#include "core/catalogue/manifest.h"
#include "core/install/launcher_folder.h"
#include "core/json_ascii.h"
#include "core/launcher/launcher_install.h"
#include "core/wizard_state.h"
#include "platform/processes/elevation.h"
#include "platform/processes/process_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace jov {

namespace {

const QString STATE_FILE_NAME = QStringLiteral("jov-installer-elevation.json");

// Drops element 0, the program itself, since the relaunch passes the executable separately. The
// list is tested first because removeFirst() must not be called on an empty one.
QStringList program_arguments()
{
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

// Tries a real file, as permission bits alone do not reflect Windows access lists. The process id
// keeps two running instances off each other's probe. A probe that cannot be deleted again also
// counts as failure.
bool probe_folder(const QString& folder)
{
    const QString probe = QDir(folder).filePath(
        QStringLiteral(".jov_write_probe_%1").arg(QCoreApplication::applicationPid()));
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Windows refuses to delete a file that is still open.
    f.close();
    return QFile::remove(probe);
}

} // namespace

QString quote_cmd_arg(const QString& a)
{
    // The platform's quoting, the same for every program we start.
    // Decoded so that a leading U+FEFF stays an argument's own character.
    return text_from_utf8(platform::quote_windows_argument(a.toStdString()));
}

// Extras already present are not repeated, so relaunching with the same flag does not pile it up.
// Each missing one goes to the front, which reverses their order: current "x" with extras "a", "b"
// gives "b a x".
QString elevation_parameters(const QStringList& current_args, const QStringList& extra_args)
{
    QStringList args = current_args;
    for (const QString& extra : extra_args) {
        if (!args.contains(extra))
            args.prepend(extra);
    }
    QStringList quoted;
    quoted.reserve(args.size());
    for (const QString& a : std::as_const(args))
        quoted << quote_cmd_arg(a);
    return quoted.join(QLatin1Char(' '));
}

bool is_admin_windows()
{
    return platform::is_user_admin();
}

bool relaunch_as_admin_windows(const QStringList& extra_args)
{
    const QString params = elevation_parameters(program_arguments(), extra_args);
    std::string exe = platform::own_executable_path();
    if (exe.empty())
        exe = QCoreApplication::applicationFilePath().toStdString();
    // ShellExecute reports success by a value above 32; lower values are errors, a declined prompt
    // among them.
    return platform::shell_execute_runas(exe, params.toStdString()) > 32;
}

QString elevation_state_path()
{
    const QString temp = qEnvironmentVariable("TEMP");
    // Without TEMP the path is relative, so the saving and the loading process must then share a
    // current directory.
    const QString folder = qEnvironmentVariableIsSet("TEMP") ? temp : QStringLiteral(".");
    return QDir(folder).filePath(STATE_FILE_NAME);
}

// Has a side effect: a missing backups folder is created and stays. An empty path or a missing
// parent folder counts as not writable.
bool install_location_writable(const QString& asar_path, bool install_updater)
{
    if (asar_path.isEmpty())
        return false;
    const QFileInfo asar(asar_path);
    const QString folder = asar.absolutePath();
    if (!QFileInfo(folder).isDir())
        return false;
    if (!probe_folder(folder))
        return false;
    const LauncherFolder names(asar_path);
    const QString backups = names.backups();
    if (!QFileInfo(backups).isDir() && !QDir().mkdir(backups))
        return false;
    if (!probe_folder(backups))
        return false;
    if (install_updater) {
        // The read-only attribute, not access(): an administrator could still write it, but
        // the rename onto it would be refused all the same.
        const QFileInfo updater(names.updater_path());
        if (updater.exists() && !(updater.permissions() & QFileDevice::WriteOwner))
            return false;
    }
    return true;
}

bool install_requires_admin_elevation(const QString& asar_path, bool install_updater)
{
    if (!platform::is_windows())
        return false;
    if (is_admin_windows())
        return false;
    // Comes last because it touches the disk: off Windows, or when already elevated, no probe is
    // written and no folder made.
    return !install_location_writable(asar_path, install_updater);
}

std::optional<QString> install_location_other_owner(const QString& asar_path, bool install_updater)
{
    // No write probe here: it makes the backups folder, and a check before the run must leave
    // nothing behind.
    Q_UNUSED(install_updater);
    if (platform::is_windows() || asar_path.isEmpty())
        return std::nullopt;
    const LauncherFolder names(asar_path);
    const QStringList paths { names.resources(), asar_path, names.backups(), names.updater_path() };
    for (const QString& path : paths) {
        // What this user can write (root can write anything) is no one else's concern here.
        const QFileInfo info(path);
        if (!info.exists() || info.isWritable())
            continue;
        // The first owner found, in list order, is the answer; a path that yields none lets the
        // loop go on.
        if (const auto owner = platform::path_owner_if_other(QFile::encodeName(path).toStdString()))
            return QString::fromStdString(*owner);
    }
    return std::nullopt;
}

QString other_owner_message(const QString& owner, const QString& folder)
{
    // Both markers are filled by one arg() call, so a "%2" inside the owner's name is not replaced
    // in turn.
    return QStringLiteral("This folder belongs to another user (%1), so this installer cannot "
                          "change it:\n%2\n\nGive it back to your own user, for example with "
                          "\"sudo chown -R $USER\" on the Wine prefix, then try again.")
        .arg(owner, QDir::toNativeSeparators(folder));
}

// Writes exactly the keys of resume_state_keys(), in that order, and drops any others in the data.
// Booleans stay JSON booleans; other values become strings.
QByteArray encode_elevation_state(const nlohmann::json& data)
{
    QByteArray out("{");
    bool first = true;
    for (const WizardStateKey& row : resume_state_keys()) {
        if (!first)
            out += ", ";
        first = false;
        out += json_ascii_string(QString::fromLatin1(row.name));
        out += ": ";
        const bool present = data.is_object() && data.contains(row.name);
        // A missing key, or data that is no object, stands in as an empty JSON string; a
        // default-constructed value would be null instead.
        const nlohmann::json v = present ? data.at(row.name) : nlohmann::json(std::string());
        if (v.is_boolean())
            out += v.get<bool>() ? "true" : "false";
        else
            out += json_ascii_string(resume_json_text(v));
    }
    out += '}';
    return out;
}

bool save_elevation_resume_state(const nlohmann::json& data)
{
    // QSaveFile writes to a temporary file that replaces the target at commit(), so an early
    // return leaves an earlier state file as it was.
    QSaveFile f(elevation_state_path());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = encode_elevation_state(data);
    if (f.write(bytes) != bytes.size())
        return false;
    return f.commit();
}

std::optional<nlohmann::json> load_elevation_resume_state()
{
    return load_elevation_resume_state(program_arguments());
}

std::optional<nlohmann::json> load_elevation_resume_state(const QStringList& args)
{
    // A leftover file is neither read nor deleted on an ordinary start.
    if (!args.contains(ELEVATION_RESUME_ARG))
        return std::nullopt;
    const QString path = elevation_state_path();
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    std::optional<nlohmann::json> parsed;
    {
        // The inner scope closes the file before the removal below, which Windows would otherwise
        // refuse.
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            // Strict UTF-8, no byte-order mark, and a bounded nesting depth: the file lies in a
            // folder anyone running as this user can write, and it is read by the elevated
            // instance.
            JsonBody body = parse_json_body(f.readAll());
            if (!body.error)
                parsed = std::move(body.value);
        }
    }
    // Removed before the result is judged, so a file that failed to parse is used up too.
    QFile::remove(path);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// Only the asar path is checked: it must be a non-empty string from which a launcher root can be
// derived. The other keys may be absent.
bool resume_state_usable(const nlohmann::json& state)
{
    if (!state.is_object() || state.empty())
        return false;
    const auto it = state.find(wizard_state_key_name(WizardState::Key::asar_path));
    if (it == state.end() || !it->is_string())
        return false;
    const QString asar_path = text_from_utf8(it->get<std::string>());
    return !asar_path.isEmpty() && rsi_launcher_root_from_asar(asar_path).has_value();
}

} // namespace jov

/*
 * Connects the Qt side of the launcher search to the platform layer, which works in std::string.
 * One rules object, built on first use, hands the path and name tests of this program to the
 * platform functions, and what they find is converted back to QString lists or AsarMatch values.
 * The single search turns to Wine prefixes when the platform search has no result, while the full
 * search runs both and joins their results.
 */
#include "core/launcher/discovery.h"

#include "core/launcher/launcher_install.h"
#include "core/launcher/wine_launcher.h"
#include "platform/shell/discovery.h"
#include "platform/shell/shell_link.h"

#include <QDir>

#include <algorithm>

namespace jov {

namespace {

using QtPathRule = std::optional<QString> (*)(const QString&);

// Wraps a QString rule as a std::string one. The function pointer is captured by value, so the
// closure stays valid after this call returns, and both conversions use UTF-8, so non-ASCII folder
// names survive the round trip.
platform::RecognitionRules::PathRule bridge(QtPathRule rule)
{
    return [rule](const std::string& path) -> std::optional<std::string> {
        const std::optional<QString> result = rule(QString::fromStdString(path));
        if (!result)
            return std::nullopt;
        return result->toStdString();
    };
}

// The program's one set of recognition rules, for the platform's strategies.
const platform::RecognitionRules& recognition_rules()
{
    // A function-local static is built once, even when several threads arrive together, so callers
    // may keep using the returned reference.
    static const platform::RecognitionRules rules = [] {
        platform::RecognitionRules r;
        r.is_launcher_exe_name = [](const std::string& name) {
            return is_rsi_launcher_exe_name(QString::fromStdString(name));
        };
        r.root_from_path = bridge(rsi_launcher_root_from_path);
        r.path_from_registry_command = bridge(path_from_registry_command);
        r.normalize_user_path = bridge(normalize_user_path);
        r.app_asar_from_root = bridge(rsi_app_asar_from_root);
        // Does not fit bridge: the search takes two more parameters, so its type is not
        // QtPathRule. Called this way it runs with its default limits, 6 levels and 4000 folders.
        r.app_asar_near = [](const std::string& folder) -> std::optional<std::string> {
            const auto asar = search_app_asar_near(QString::fromStdString(folder));
            return asar ? std::optional(asar->toStdString()) : std::nullopt;
        };
        return r;
    }();
    return rules;
}

QStringList to_qt(const std::vector<std::string>& paths)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(paths.size()));
    for (const std::string& p : paths)
        out.append(QString::fromStdString(p));
    return out;
}

} // namespace

std::optional<AsarMatch> autofind_rsi_app_asar()
{
    const std::optional<platform::Discovered> found
        = platform::autofind_app_asar(recognition_rules());
    // An empty result here is no failure yet, as the Wine search still gets its turn and its
    // answer is passed on unchanged.
    if (!found)
        return autofind_wine_app_asar();
    return AsarMatch { QString::fromStdString(found->app_asar),
        QString::fromStdString(found->label) };
}

std::optional<AsarMatch> autofind_wine_app_asar()
{
    const std::optional<platform::WineDiscovered> found
        = platform::autofind_wine_app_asar(recognition_rules(), wine_environment());
    if (!found)
        return std::nullopt;
    return AsarMatch { QString::fromStdString(found->app_asar),
        QString::fromStdString(found->label) };
}

std::vector<AsarMatch> autofind_all_rsi_app_asar()
{
    std::vector<AsarMatch> all;
    for (const platform::Discovered& d : platform::autofind_all_app_asar(recognition_rules()))
        all.push_back(
            AsarMatch { QString::fromStdString(d.app_asar), QString::fromStdString(d.label) });
    for (const platform::WineDiscovered& d :
        platform::autofind_all_wine_app_asar(recognition_rules(), wine_environment())) {
        const QString asar = QString::fromStdString(d.app_asar);
        // The same archive seen from Windows and from a prefix is listed once.
        const bool seen = std::any_of(all.cbegin(), all.cend(), [&](const AsarMatch& m) {
            // Both sides are cleaned first, so that "C:/a//b" and "C:/a/./b" compare equal. The
            // entry already in the list stays, and with it the label of the platform search.
            return QDir::cleanPath(m.asar_path) == QDir::cleanPath(asar);
        });
        if (!seen)
            all.push_back(AsarMatch { asar, QString::fromStdString(d.label) });
    }
    return all;
}

QStringList discover_from_running_process()
{
    return to_qt(platform::discover_from_running_process(recognition_rules()));
}

QStringList discover_from_registry()
{
    return to_qt(platform::discover_from_registry(recognition_rules()));
}

QStringList discover_from_shortcuts()
{
    return to_qt(platform::discover_from_shortcuts(recognition_rules()));
}

QStringList iter_shortcut_files()
{
    return to_qt(platform::iter_shortcut_files());
}

std::optional<QString> read_lnk_target(const QString& shortcut_path)
{
    // Just the normalizing rule is passed on, not the launcher tests, so the target need not be a
    // launcher.
    const std::optional<std::string> target = platform::read_lnk_target(
        shortcut_path.toStdString(), recognition_rules().normalize_user_path);
    if (!target)
        return std::nullopt;
    return QString::fromStdString(*target);
}

} // namespace jov

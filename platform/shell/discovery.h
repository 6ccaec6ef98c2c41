// Finding an installed RSI Launcher without asking: running processes, the uninstall entries
// of the registry, Start menu and desktop shortcuts, in that order.
//
// The rules that turn a found path into an install root live with the program's recognition
// code; they come in as `RecognitionRules`, so the walk over the system stays here, Qt-free.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jov::platform {

inline constexpr const char* LABEL_RUNNING_PROCESS = "running process";
inline constexpr const char* LABEL_WINDOWS_REGISTRY = "Windows registry";
inline constexpr const char* LABEL_START_MENU_SHORTCUT = "Start menu shortcut";

// All paths are UTF-8. A rule that is not set finds nothing.
struct RecognitionRules {
    using PathRule = std::function<std::optional<std::string>(const std::string&)>;
    // True for the launcher's executable name ("RSI Launcher.exe", any letter case).
    std::function<bool(const std::string& file_name)> is_launcher_exe_name;
    // Any path to the install root that it belongs to.
    PathRule root_from_path;
    // A registry value (folder, file or command line) to the existing path it names.
    PathRule path_from_registry_command;
    // A shortcut's target to an existing resolved path.
    PathRule normalize_user_path;
    // An install root to its archive, when that exists.
    PathRule app_asar_from_root;
    // The bounded search below a folder for an accepted archive.
    PathRule app_asar_near;
};

struct Discovered {
    std::string app_asar;
    std::string label;
};

// Each an ordered list of distinct install roots (two roots are the same when their
// lower-cased texts are), possibly empty.
std::vector<std::string> discover_from_running_process(const RecognitionRules& rules);
std::vector<std::string> discover_from_registry(const RecognitionRules& rules);
std::vector<std::string> discover_from_shortcuts(const RecognitionRules& rules);

// The folders searched for shortcuts, as far as they exist: for APPDATA, PROGRAMDATA and
// USERPROFILE in turn (unset ones skipped), their Start menu programs folder, its "Roberts Space
// Industries" folder, and "Desktop".
std::vector<std::string> shortcut_roots();
// The distinct shortcut files below those folders whose names suggest the launcher.
std::vector<std::string> iter_shortcut_files();

// The registry entry test, on DisplayName and Publisher.
bool is_rsi_uninstall_entry(const std::string& display_name, const std::string& publisher);
// The shortcut file-name tests: which files are looked at, and which are accepted by name.
bool is_shortcut_file_name(const std::string& file_name);
bool is_rsi_shortcut_name(const std::string& file_name);

// The strategies in order; the first root whose archive exists answers, and later strategies
// are not run. Nothing when none answers.
std::optional<Discovered> autofind_app_asar(const RecognitionRules& rules);
// Every strategy run to its end: each install's archive once (by its lower-cased text), in the
// same order, labelled by the first strategy that found it.
std::vector<Discovered> autofind_all_app_asar(const RecognitionRules& rules);

} // namespace jov::platform

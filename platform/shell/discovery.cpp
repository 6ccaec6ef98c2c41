#include "platform/shell/discovery.h"

#include "platform/processes/process_list.h"
#include "platform/shell/shell_link.h"
#include "platform/shell/uninstall_registry.h"
#include "platform/system/environment.h"
#include "platform/system/text.h"

#include <algorithm>
#include <unordered_set>

namespace jov::platform {

namespace {

// An ordered list that keeps the first of several paths whose lower-cased texts are equal.
class DistinctPaths {
public:
    void add(const std::string& path)
    {
        if (_seen.insert(lower_text(path)).second)
            _paths.push_back(path);
    }
    void add(const std::optional<std::string>& path)
    {
        if (path)
            add(*path);
    }
    std::vector<std::string> take() { return std::move(_paths); }

private:
    std::unordered_set<std::string> _seen;
    std::vector<std::string> _paths;
};

std::optional<std::string> apply(const RecognitionRules::PathRule& rule, const std::string& path)
{
    if (!rule)
        return std::nullopt;
    return rule(path);
}

// The icon index after the first comma of a DisplayIcon value is not part of the path.
std::string without_icon_index(const std::string& value)
{
    return value.substr(0, value.find(','));
}

} // namespace

bool is_rsi_uninstall_entry(const std::string& display_name, const std::string& publisher)
{
    const std::string publisher_lower = lower_text(publisher);
    return lower_contains(display_name, "rsi launcher")
        || publisher_lower.find("roberts space industries") != std::string::npos
        || publisher_lower.find("cloud imperium") != std::string::npos;
}

bool is_shortcut_file_name(const std::string& file_name)
{
    const std::string name = lower_text(file_name);
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".lnk") != 0)
        return false;
    for (const char* word : { "rsi", "star", "citizen", "roberts" }) {
        if (name.find(word) != std::string::npos)
            return true;
    }
    return false;
}

bool is_rsi_shortcut_name(const std::string& file_name)
{
    const std::string name = lower_text(file_name);
    for (const char* word : { "rsi", "star citizen", "roberts" }) {
        if (name.find(word) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> discover_from_running_process(const RecognitionRules& rules)
{
    DistinctPaths roots;
    const auto name_matches = [&](const std::string& exe_file) {
        return rules.is_launcher_exe_name && rules.is_launcher_exe_name(exe_file);
    };
    for (const std::string& image : process_image_paths(name_matches))
        roots.add(apply(rules.root_from_path, image));
    return roots.take();
}

std::vector<std::string> discover_from_registry(const RecognitionRules& rules)
{
    DistinctPaths roots;
    for (const UninstallEntry& entry : read_uninstall_entries(is_rsi_uninstall_entry)) {
        for (std::size_t i = 0; i < entry.values.size(); ++i) {
            if (!entry.values[i])
                continue;
            const bool is_icon = std::string_view(UNINSTALL_VALUE_NAMES[i]) == "DisplayIcon";
            const std::string text
                = is_icon ? without_icon_index(*entry.values[i]) : *entry.values[i];
            const std::optional<std::string> path = apply(rules.path_from_registry_command, text);
            if (path)
                roots.add(apply(rules.root_from_path, *path));
        }
    }
    return roots.take();
}

std::vector<std::string> shortcut_roots()
{
#ifdef _WIN32
    const char* const programs = "Microsoft\\Windows\\Start Menu\\Programs";
#else
    const char* const programs = "Microsoft/Windows/Start Menu/Programs";
#endif
    std::vector<std::string> roots;
    for (const char* variable : { "APPDATA", "PROGRAMDATA", "USERPROFILE" }) {
        std::optional<std::string> base = environment_variable(variable);
        if (!base)
            continue;
#ifdef _WIN32
        // A variable set with forward slashes still gives one spelling of each path.
        std::replace(base->begin(), base->end(), '/', '\\');
#endif
        const std::string start_menu = join_path(*base, programs);
        for (const std::string& folder : { start_menu,
                 join_path(start_menu, "Roberts Space Industries"), join_path(*base, "Desktop") }) {
            if (is_folder(folder))
                roots.push_back(folder);
        }
    }
    return roots;
}

std::vector<std::string> iter_shortcut_files()
{
    DistinctPaths files;
    for (const std::string& root : shortcut_roots()) {
        walk_files(root, [&](const std::string& path, const std::string& name) {
            if (is_shortcut_file_name(name))
                files.add(path);
        });
    }
    return files.take();
}

std::vector<std::string> discover_from_shortcuts(const RecognitionRules& rules)
{
    DistinctPaths roots;
    for (const std::string& shortcut : iter_shortcut_files()) {
        const std::optional<std::string> target
            = read_lnk_target(shortcut, rules.normalize_user_path);
        if (!target)
            continue;
        const bool accepted = is_rsi_shortcut_name(std::string(path_file_name(shortcut)))
            || (rules.is_launcher_exe_name
                && rules.is_launcher_exe_name(std::string(path_file_name(*target))));
        if (accepted)
            roots.add(apply(rules.root_from_path, *target));
    }
    return roots.take();
}

namespace {

// Calls found(archive, label) for each root's archive in strategy order until it says stop.
template <typename Found> void walk_strategies(const RecognitionRules& rules, Found&& found)
{
    using Strategy = std::vector<std::string> (*)(const RecognitionRules&);
    const std::pair<Strategy, const char*> strategies[] = {
        { discover_from_running_process, LABEL_RUNNING_PROCESS },
        { discover_from_registry, LABEL_WINDOWS_REGISTRY },
        { discover_from_shortcuts, LABEL_START_MENU_SHORTCUT },
    };
    for (const auto& [strategy, label] : strategies) {
        for (const std::string& root : strategy(rules)) {
            if (const std::optional<std::string> asar = apply(rules.app_asar_from_root, root)) {
                if (!found(*asar, label))
                    return;
            }
        }
    }
}

} // namespace

std::optional<Discovered> autofind_app_asar(const RecognitionRules& rules)
{
    std::optional<Discovered> first;
    walk_strategies(rules, [&](const std::string& asar, const char* label) {
        first = Discovered { asar, label };
        return false;
    });
    return first;
}

std::vector<Discovered> autofind_all_app_asar(const RecognitionRules& rules)
{
    std::vector<Discovered> all;
    std::unordered_set<std::string> seen;
    walk_strategies(rules, [&](const std::string& asar, const char* label) {
        if (seen.insert(lower_text(asar)).second)
            all.push_back(Discovered { asar, label });
        return true;
    });
    return all;
}

} // namespace jov::platform

// The files in which Linux players' tools record where a Wine prefix lives, each read by a pure
// function over the file's text. Values come back as written (a "~" or a relative path
// included); the search decides what they mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::platform {

// The community helper's winedir.conf: its first line that is not blank, trimmed.
std::optional<std::string> read_winedir_conf(std::string_view text);

// The community helper's launch script (sc-launch.sh): the folder of the Wine runner it sets in
// `wine_path=` (the last such line, quotes removed, "$WINEPREFIX" left for the caller); nothing
// when it asks the shell for `wine` on PATH.
std::optional<std::string> read_helper_wine_path(std::string_view script);

// Steam's shortcuts.vdf (binary KeyValues): the non-Steam games added to Steam.
struct SteamShortcut {
    std::optional<std::uint32_t> appid; // written by current Steam
    std::string app_name;
    std::string exe; // as Steam keeps it, usually in double quotes
    std::string start_dir;
};
std::vector<SteamShortcut> read_steam_shortcuts(std::string_view vdf);
// The shortcut's 32-bit app id: its own, else the one Steam derives from Exe and AppName. Its
// Proton prefix is compatdata/<this number>.
std::uint32_t steam_shortcut_appid(const SteamShortcut& shortcut);
// The id that steam://rungameid/ takes for a shortcut with this app id.
std::uint64_t steam_shortcut_game_id(std::uint32_t appid);
// A shortcut's Exe or StartDir without its double quotes.
std::string unquoted_shortcut_path(std::string_view value);

// A Proton prefix's config_info: the Proton folder whose files it names (the part before
// "/files/" or "/dist/"), nothing when it names none.
std::optional<std::string> read_proton_folder(std::string_view config_info);

// /proc/<pid>/cmdline and environ: the NUL-separated entries; the value of NAME=value.
std::vector<std::string> split_nul_args(std::string_view bytes);
std::optional<std::string> environ_value(std::string_view block, std::string_view name);

// Steam's libraryfolders.vdf: every library's "path" (the current layout) or the value of a
// numbered key (the old one), in file order.
std::vector<std::string> read_steam_library_folders(std::string_view vdf);

// A desktop entry's Exec value of its [Desktop Entry] group, after the value escapes
// (\s \n \t \r \\) are undone.
std::optional<std::string> read_desktop_exec(std::string_view desktop);
// An Exec value split into arguments: blanks separate them, double quotes group (inside them a
// backslash keeps the next character), outside them a backslash keeps the next character (as
// Wine writes "RSI\ Launcher"); field codes such as %f are dropped and %% is a percent sign.
// Nothing for an unterminated quote.
std::optional<std::vector<std::string>> split_desktop_exec(std::string_view exec);
// WINEPREFIX=... as given to `env` (or as a leading assignment) in a split Exec command.
std::optional<std::string> wineprefix_of_command(const std::vector<std::string>& args);

} // namespace jov::platform

// The files in which Linux players' tools record where a Wine prefix lives, each read by a pure
// function over the file's text. Values come back as written (a "~" or a relative path
// included); the search decides what they mean.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::platform {

// The community helper's winedir.conf: its first line that is not blank, trimmed.
std::optional<std::string> read_winedir_conf(std::string_view text);

// A Lutris game file (YAML): the `prefix` under the top-level `game` section, unquoted.
std::optional<std::string> read_lutris_game_prefix(std::string_view yml);
// The same file's Wine runner version: `version` under the top-level `wine` section.
std::optional<std::string> read_lutris_wine_version(std::string_view yml);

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

// What Lutris and Bottles record in their YAML files, read with a real YAML parser (the files
// are written by PyYAML: escapes such as "\u0418" or "\xE9" and long values folded onto a
// second line are normal). Linux only; nothing on Windows, where there are no such files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jov::platform {

// A Lutris game file: `prefix` under the top-level `game` mapping, as written.
std::optional<std::string> read_lutris_game_prefix(std::string_view yml);
// The same file's Wine runner version: `version` under the top-level `wine` mapping.
std::optional<std::string> read_lutris_wine_version(std::string_view yml);
// A bottle's bottle.yml: its `Name`, which bottles-cli takes as the bottle's name.
std::optional<std::string> read_bottle_name(std::string_view yml);
// Bottles' placeholder.yml, left in its bottles folder for a bottle kept elsewhere: `Path`.
std::optional<std::string> read_bottles_placeholder_path(std::string_view yml);

} // namespace jov::platform

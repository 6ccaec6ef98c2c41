#include "platform/wine/wine_yaml.h"

namespace jov::platform {

// Lutris and Bottles do not exist on Windows.

std::optional<std::string> read_lutris_game_prefix(std::string_view)
{
    return std::nullopt;
}

std::optional<std::string> read_lutris_wine_version(std::string_view)
{
    return std::nullopt;
}

std::optional<std::string> read_bottle_name(std::string_view)
{
    return std::nullopt;
}

std::optional<std::string> read_bottles_placeholder_path(std::string_view)
{
    return std::nullopt;
}

} // namespace jov::platform

#include "platform/wine/wine_yaml.h"

#include <yaml-cpp/yaml.h>

#include <initializer_list>

namespace jov::platform {

namespace {

// The text of the scalar at `keys` below the document's top mapping; nothing for a missing,
// empty, null or non-scalar value and for a file that is not YAML at all.
std::optional<std::string> scalar_at(std::string_view yml, std::initializer_list<const char*> keys)
{
    try {
        // yaml-cpp stops at a NUL byte; such a file is not one these tools wrote.
        if (yml.find('\0') != std::string_view::npos)
            return std::nullopt;
        YAML::Node node = YAML::Load(std::string(yml));
        for (const char* key : keys) {
            if (!node.IsMap())
                return std::nullopt;
            node = node[key];
            if (!node.IsDefined())
                return std::nullopt;
        }
        if (!node.IsScalar())
            return std::nullopt;
        std::string value = node.Scalar();
        if (value.empty())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> read_lutris_game_prefix(std::string_view yml)
{
    return scalar_at(yml, { "game", "prefix" });
}

std::optional<std::string> read_lutris_wine_version(std::string_view yml)
{
    return scalar_at(yml, { "wine", "version" });
}

std::optional<std::string> read_bottle_name(std::string_view yml)
{
    return scalar_at(yml, { "Name" });
}

std::optional<std::string> read_bottles_placeholder_path(std::string_view yml)
{
    return scalar_at(yml, { "Path" });
}

} // namespace jov::platform

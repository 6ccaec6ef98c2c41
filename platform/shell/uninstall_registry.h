// The uninstall entries of the Windows registry, read only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jov::platform {

// The values read from a wanted entry, in this order.
inline constexpr std::array<const char*, 4> UNINSTALL_VALUE_NAMES
    = { "InstallLocation", "DisplayIcon", "UninstallString", "InstallSource" };

struct UninstallEntry {
    std::string key_name;
    std::string display_name;
    std::string publisher; // empty when missing
    // One per UNINSTALL_VALUE_NAMES; nothing where the value is missing. Strings are taken as
    // stored (environment references not expanded); numbers become decimal text, other types
    // the empty text.
    std::array<std::optional<std::string>, 4> values;
};

// The entries below HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, the same below
// HKLM\SOFTWARE\WOW6432Node\..., and below HKCU\SOFTWARE\Microsoft\..., in that order and in
// key order within each. An entry without DisplayName is skipped; `wanted` gets DisplayName
// and Publisher and decides whether the values are read. A key or entry that cannot be read
// is skipped. Empty on other systems.
std::vector<UninstallEntry> read_uninstall_entries(
    const std::function<bool(const std::string& display_name, const std::string& publisher)>&
        wanted);

} // namespace jov::platform

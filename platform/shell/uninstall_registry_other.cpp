/*
 * There is no registry to read here, so the list is empty and the predicate is not called.
 */
#include "platform/shell/uninstall_registry.h"

namespace jov::platform {

std::vector<UninstallEntry> read_uninstall_entries(
    const std::function<bool(const std::string& display_name, const std::string& publisher)>&)
{
    return {};
}

} // namespace jov::platform

// The elevated instance trusts nothing it did not check: the resume state lies in a folder that
// any program of the user can rewrite between the prompt and the read, so the build and both
// addresses in it are held against a freshly fetched catalogue before anything is installed.
#pragma once

#include "core/json_values.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace jov {

// Why `state` may not be acted on under `manifest`, in one sentence for the user; nothing when
// the installer version is accepted, the saved build id is offered for the saved token, and the
// saved download and updater addresses are exactly the catalogue's for that build.
std::optional<QString> resume_state_conflict(const nlohmann::json& state, const Json& manifest);

class WizardState;

// Continues from `state` under `manifest`: on no conflict, the saved values go into `wizard`,
// and the values the file does not carry (the build's project, checksum and size, the
// updater's checksum) come from the catalogue's entry for the saved build, so the elevated
// installation checks what it downloads as the first instance would have. Returns the
// conflict, leaving `wizard` untouched, when there is one.
std::optional<QString> resume_from_catalogue(
    WizardState& wizard, const nlohmann::json& state, const Json& manifest);

} // namespace jov

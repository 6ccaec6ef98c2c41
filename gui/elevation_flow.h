// The wizard's side of the elevated restart: the restart itself with its refusal box, and the
// resume state that start-up holds until the catalogue confirms it.
#pragma once

#include <nlohmann/json.hpp>

class QWidget;

namespace jov {

class WizardState;

// Saves the state and restarts elevated. Does not return when the start was accepted; shows
// the refusal box over `parent`'s window and returns false otherwise. Returns false without a
// box when the state could not be saved (the caller reports that).
enum class ElevationOutcome { refused, state_not_saved };
bool request_admin_elevation_for_install(
    const WizardState& state, QWidget* parent, ElevationOutcome* why = nullptr);

// Called once the version check has passed with `manifest`. With a pending resume state that
// the catalogue confirms (resume_state_conflict), applies it to `state` and returns true: the
// caller then moves on to the installation page, which starts at once. With one it does not
// confirm, tells the user why (over `parent`) and returns false; the wizard stays on its normal
// first page. Either way the pending state is gone after.
bool continue_pending_resume(WizardState& state, const nlohmann::json& manifest, QWidget* parent);

} // namespace jov

// The wizard's side of the elevated restart: its state into the resume file and back, and the
// restart itself with its refusal box.
#pragma once

#include <nlohmann/json.hpp>

class QWizard;

namespace jov {

nlohmann::json collect_wizard_install_state(const QWizard* wizard);
void apply_elevation_resume_state(QWizard* wizard, const nlohmann::json& data);

// Saves the state and restarts elevated. Does not return when the start was accepted; shows
// the refusal box and returns false otherwise. Returns false without a box when the state
// could not be saved (the caller reports that).
enum class ElevationOutcome { refused, state_not_saved };
bool request_admin_elevation_for_install(QWizard* wizard, ElevationOutcome* why = nullptr);

} // namespace jov

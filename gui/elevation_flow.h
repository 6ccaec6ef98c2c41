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

// Holds a resume state that start-up read, until the catalogue has been fetched again.
inline constexpr char PENDING_RESUME_STATE_PROPERTY[] = "jov_pending_resume_state";
void set_pending_resume_state(QWizard* wizard, const nlohmann::json& state);
bool has_pending_resume_state(const QWizard* wizard);

// Called once the version check has passed with `manifest`. With a pending resume state that
// the catalogue confirms (resume_state_conflict), applies it and moves the wizard onto the
// installation page, which starts at once; with one it does not confirm, tells the user why
// and leaves the wizard on its normal first page. Either way the pending state is gone after.
// Returns whether the installation was resumed.
bool continue_pending_resume(QWizard* wizard, const nlohmann::json& manifest);

} // namespace jov

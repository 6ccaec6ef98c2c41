// How one run of the install session ended, as one value: both front ends decide on it alone,
// never on the words of its message or on the progress bar.
#pragma once

#include "core/install/download.h"

#include <QString>

#include <optional>

namespace jov {

enum class RunKind { install, restore };

// How a run ended, once the questions after the updater step are answered.
enum class SessionOutcome {
    installed,
    // The updater could not be put in place and the player went on without it.
    installed_without_updater,
    // Stopped during the updater step; the player kept the new build without the updater.
    kept_without_updater,
    canceled, // stopped before the archive was replaced: nothing changed
    failed, // nothing changed (a failed restore leaves the archive as it was too)
    launcher_running, // the launcher was started again before the archive was replaced
    // The new build was taken back after the updater step: put back, or only tried to be.
    backup_restored,
    backup_not_restored,
    // A restore of the kept original.
    restored,
    nothing_to_restore, // the archive is the launcher's own already: nothing was touched
    restore_refused, // no original kept, a damaged one, or an unknown state: nothing touched
};

// What the run changed in the launcher's folder.
enum class DiskChange {
    nothing,
    archive_replaced, // the chosen build is in place, with the updater where one was asked for
    archive_replaced_without_updater,
    restored, // the launcher's own archive, or the archive from before the run, is back
};

// The questions after the updater step: yes keeps the new build, no puts the backup back.
enum class SessionQuestion {
    continue_without_updater, // the updater could not be downloaded or put in place
    keep_build_after_stop, // stopped during the updater step
};

struct RunEnding {
    RunKind kind = RunKind::install;
    SessionOutcome outcome = SessionOutcome::failed;
    DiskChange changed = DiskChange::nothing;
    // Why the run failed, where the program can name it.
    FailureCause cause = FailureCause::none;
    // The fixed message of the ending; its first line is its headline.
    QString message;
    // The cause in one plain sentence, where the run knows one beyond the fixed message.
    QString reason;
    // The question the player answered before this ending, if one was asked.
    std::optional<SessionQuestion> answered;
    bool stop_requested = false;

    // The player got what the run was for (a build in place, or the original back).
    bool success() const;
    // The message with the reason after a blank line: the whole text for a log or a terminal.
    QString text() const;
};

} // namespace jov

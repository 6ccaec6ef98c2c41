// The one window of the program: five pages with fixed ids and the shared state of a run.
#pragma once

#include "core/wizard_state.h"

#include <QPixmap>
#include <QWizard>

namespace jov {

enum PageId {
    WELCOME_PAGE_ID = 0,
    PATH_PAGE_ID = 1,
    BUILD_SELECT_PAGE_ID = 2,
    INSTALL_PAGE_ID = 3,
    FINISH_PAGE_ID = 4,
};

class InstallerWizard : public QWizard {
    Q_OBJECT
public:
    InstallerWizard();

    // What the pages hand on to each other during this run.
    WizardState& state() { return _state; }
    const WizardState& state() const { return _state; }

    // The header logo, already scaled; empty when the logo file is missing or unreadable.
    QPixmap _jov_logo_pixmap;

    void accept() override;
    void reject() override;
    // The system asks the program to end (a log-out, a kill from a task manager): nothing is
    // asked; a running installation stops at its next safe point, a build already in place is
    // kept, and the window closes once the launcher's files are whole.
    void end_on_request();

Q_SIGNALS:
    // end_on_request() has done its part; the window closes now or once the run has ended.
    void ending_on_request();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_logo_for_page(int id);
    void log_page(int id);
    void resume_installation();

    // Declared before the pages are added: they hold it from their construction on.
    WizardState _state;
};

} // namespace jov

// First page: greets the user once the installer version was accepted, which it checks while
// the wizard is still off-screen.
#pragma once

#include "core/catalogue/manifest_worker.h"

#include <QPointer>
#include <QVariant>
#include <QWizardPage>

#include <memory>

class QLabel;
class QTimer;

namespace jov {

class StartupCheckWindow;
class WizardState;

class WelcomePage : public QWizardPage {
    Q_OBJECT
public:
    explicit WelcomePage(WizardState& state);
    ~WelcomePage() override;

    bool isComplete() const override { return _verified; }
    // Clears the header logo; the first time also starts the version check.
    void initializePage() override;

    // Whether a check was started in the life of this page (it is started at most once).
    bool check_started() const { return _check_started; }
    // How long a hidden check may run before the "Checking for updates…" window shows.
    int check_window_delay_ms = 1000;

public Q_SLOTS:
    void _on_version_check_finished(bool success, const QVariant& payload);

Q_SIGNALS:
    // An elevated restart's state was confirmed by the catalogue and applied: the wizard goes
    // straight on to the installation.
    void resume_confirmed();

private:
    void _start_version_check();
    void _show_check_window();
    void _close_check_window();
    void _cancel_check();

    WizardState& _state;
    QLabel* _steps_label = nullptr;
    QLabel* _status_label = nullptr;
    bool _verified = false;
    bool _check_started = false;
    std::unique_ptr<ManifestFetch> _version_fetch;
    bool _check_canceled = false;
    QTimer* _check_window_timer = nullptr;
    QPointer<StartupCheckWindow> _check_window;
};

} // namespace jov

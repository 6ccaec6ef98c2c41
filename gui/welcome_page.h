// First page: greets the user once the installer version was accepted, which it checks while
// the wizard is still off-screen.
#pragma once

#include "core/catalogue/manifest_worker.h"

#include <QVariant>
#include <QWizardPage>

#include <memory>

class QLabel;

namespace jov {

class WelcomePage : public QWizardPage {
    Q_OBJECT
public:
    WelcomePage();

    bool isComplete() const override { return _verified; }
    // Clears the header logo; the first time also starts the version check.
    void initializePage() override;

    QLabel* status_label() const { return _status_label; }
    // Whether a check was started in the life of this page (it is started at most once).
    bool check_started() const { return _check_started; }

public Q_SLOTS:
    void _on_version_check_finished(bool success, const QVariant& payload);

private:
    void _start_version_check();

    QLabel* _steps_label = nullptr;
    QLabel* _status_label = nullptr;
    bool _verified = false;
    bool _check_started = false;
    std::unique_ptr<ManifestFetch> _version_fetch;
};

} // namespace jov

// First page: greets the user while the installer version is checked off-screen.
#pragma once

#include <QWizardPage>

class QLabel;

namespace jov {

class WelcomePage : public QWizardPage {
    Q_OBJECT
public:
    WelcomePage();
    void initializePage() override;

    QLabel* status_label() const { return _status_label; }

private:
    QLabel* _steps_label = nullptr;
    QLabel* _status_label = nullptr;
};

} // namespace jov

// The last page: the result of the installation and the offer to start the launcher.
#pragma once

#include <QWizardPage>

class QCheckBox;
class QLabel;

namespace jov {

class WizardState;

class FinishPage : public QWizardPage {
    Q_OBJECT
public:
    explicit FinishPage(WizardState& state);
    void initializePage() override;

    QLabel* result = nullptr;
    QCheckBox* start_checkbox = nullptr;
    // Why the launcher cannot be started from here (only with administrator rights, or no Wine
    // found); hidden otherwise.
    QLabel* start_note = nullptr;

public Q_SLOTS:
    void _on_toggle(bool checked);

private:
    WizardState& _state;
};

} // namespace jov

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
    // How a launcher in a Wine prefix is started ("Starts RSI Launcher through Steam"), or why it
    // cannot be started from here (only with administrator rights, nothing to start it with);
    // hidden otherwise.
    QLabel* start_note = nullptr;

public Q_SLOTS:
    void _on_toggle(bool checked);

private:
    WizardState& _state;
};

} // namespace jov

// The last page: the result of the installation and the offer to start the launcher.
#pragma once

#include <QWizardPage>

class QCheckBox;
class QLabel;

namespace jov {

class FinishPage : public QWizardPage {
    Q_OBJECT
public:
    FinishPage();
    void initializePage() override;

    QLabel* result = nullptr;
    QCheckBox* start_checkbox = nullptr;
    // Shown instead of a start where it could only be made with administrator rights.
    QLabel* start_note = nullptr;

public Q_SLOTS:
    void _on_toggle(bool checked);
};

} // namespace jov

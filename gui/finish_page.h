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

public Q_SLOTS:
    void _on_toggle(bool checked);
};

} // namespace jov

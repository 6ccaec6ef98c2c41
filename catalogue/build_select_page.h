/*
 * Declares a wizard page whose token input is publicly reachable.
 */
#pragma once

#include <QWizardPage>

class QLineEdit;

namespace jov {

class BuildSelectPage : public QWizardPage {
    Q_OBJECT
public:
    BuildSelectPage();

    QLineEdit* token_edit = nullptr;
};

} // namespace jov

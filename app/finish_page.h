// The last page: the result of the installation and the offer to start the launcher.
#pragma once

#include <QWizardPage>

namespace jov {

class FinishPage : public QWizardPage {
    Q_OBJECT
public:
    FinishPage();
};

} // namespace jov

#pragma once

#include <QWizardPage>

namespace jov {

class BuildSelectPage : public QWizardPage {
    Q_OBJECT
public:
    BuildSelectPage();
};

} // namespace jov

#pragma once

#include <QWizardPage>

namespace jov {

class PathPage : public QWizardPage {
    Q_OBJECT
public:
    PathPage();
};

} // namespace jov

/*
 * A wizard page that overrides nothing, so QWizardPage's default behaviour applies.
 */
#pragma once

#include <QWizardPage>

namespace jov {

class InstallPage : public QWizardPage {
    Q_OBJECT
public:
    InstallPage();
};

} // namespace jov

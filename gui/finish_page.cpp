#include "gui/finish_page.h"

#include "core/wizard_state.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QWizard>

namespace jov {

FinishPage::FinishPage()
{
    setTitle(QStringLiteral("Done"));
    setSubTitle(QStringLiteral("The installation is complete."));
    result = new QLabel(QStringLiteral("—"));
    result->setWordWrap(true);
    start_checkbox = new QCheckBox(QStringLiteral("Start RSI Launcher now"));
    start_checkbox->setChecked(true);
    // Connected only now, so ticking it above wrote nothing into the wizard.
    connect(start_checkbox, &QCheckBox::toggled, this, &FinishPage::_on_toggle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(result);
    layout->addWidget(start_checkbox);
    layout->addStretch(1);
}

void FinishPage::_on_toggle(bool checked)
{
    if (QWizard* w = wizard())
        w->setProperty(prop::START_LAUNCHER_AFTER_FINISH, checked);
}

void FinishPage::initializePage()
{
    QWizard* w = wizard();
    const bool success = property_bool(w, prop::INSTALL_SUCCESS);
    const QString message = property_text(w, prop::INSTALL_MESSAGE);
    if (success) {
        result->setText(message + QStringLiteral("\n\nDo you want to start RSI Launcher now?"));
        start_checkbox->setVisible(true);
        start_checkbox->setEnabled(true);
        start_checkbox->setChecked(true);
        if (w)
            w->setProperty(prop::START_LAUNCHER_AFTER_FINISH, true);
    } else {
        result->setText(message + QStringLiteral("\n\nYou can go back and try again."));
        start_checkbox->setVisible(false);
        if (w)
            w->setProperty(prop::START_LAUNCHER_AFTER_FINISH, false);
    }
}

} // namespace jov

/*
 * Declares a page whose line edit is public and is created by the constructor.
 */
#pragma once

#include <QWizardPage>

class QLineEdit;

namespace jov {

class PathPage : public QWizardPage {
    Q_OBJECT
public:
    PathPage();

    QLineEdit* path_edit = nullptr;
};

} // namespace jov

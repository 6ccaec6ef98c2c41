#include "gui/startup_check_window.h"

#include "core/app_info.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace jov {

StartupCheckWindow::StartupCheckWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("startup_check_window"));
    setWindowTitle(APP_TITLE);
    label = new QLabel(CHECKING_FOR_UPDATES_TEXT);
    cancel_btn = new QPushButton(QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel_btn);
    layout->addLayout(row);
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
    cancel_btn->setDefault(true);
    connect(cancel_btn, &QPushButton::clicked, this, &QWidget::close);
}

void StartupCheckWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void StartupCheckWindow::dismiss()
{
    _dismissed = true;
    close();
}

void StartupCheckWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!_dismissed) {
        _dismissed = true;
        Q_EMIT canceled();
    }
}

} // namespace jov

/*
 * Shows a label above a right-aligned Cancel button. The button, Escape, Return, Enter and the
 * title bar's close all end in closeEvent, where _dismissed decides whether canceled() goes out,
 * so it is emitted at most once.
 */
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
    _label = new QLabel(CHECKING_FOR_UPDATES_TEXT);
    _label->setObjectName(QStringLiteral("label"));
    _cancel_btn = new QPushButton(QStringLiteral("Cancel"));
    _cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_label);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_cancel_btn);
    layout->addLayout(row);
    // At least 300 pixels wide; the 0 leaves the height to the hint, so a hint of 180x70 gives
    // 300x70.
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
    _cancel_btn->setDefault(true);
    connect(_cancel_btn, &QPushButton::clicked, this, &QWidget::close);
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
    // Must come before close(), which runs closeEvent and would otherwise report a cancel.
    _dismissed = true;
    close();
}

void StartupCheckWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!_dismissed) {
        // Set before the signal, because WelcomePage's slot calls dismiss() on this same window
        // while canceled() is still being emitted.
        _dismissed = true;
        Q_EMIT canceled();
    }
}

} // namespace jov

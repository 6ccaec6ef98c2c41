// The small window that tells the user the program has started while the version check takes
// its time; the wizard itself stays hidden until the check has passed.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace jov {

inline const QString CHECKING_FOR_UPDATES_TEXT = QStringLiteral("Checking for updates…");

class StartupCheckWindow : public QWidget {
    Q_OBJECT
public:
    StartupCheckWindow();

    // Closes the window without counting as the user's cancel.
    void dismiss();

Q_SIGNALS:
    // The user pressed Cancel or closed the window.
    void canceled();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape and Return both cancel: Cancel is the window's only button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* _label = nullptr;
    QPushButton* _cancel_btn = nullptr;
    bool _dismissed = false;
};

} // namespace jov

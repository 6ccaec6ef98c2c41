// The last page: the result of the installation and the offer to start the launcher.
#pragma once

#include <QWizardPage>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QUrl;

namespace jov {

class WizardState;

class FinishPage : public QWizardPage {
    Q_OBJECT
public:
    explicit FinishPage(WizardState& state);
    void initializePage() override;

    // Hands the log file to the system's viewer; tests put their own here.
    std::function<bool(const QUrl&)> url_opener;

    void copy_log();
    void open_log_file();

public Q_SLOTS:
    void _on_toggle(bool checked);

private:
    WizardState& _state;
    QLabel* _result = nullptr;
    QCheckBox* _start_checkbox = nullptr;
    // How a launcher in a Wine prefix is started ("Starts RSI Launcher through Steam"), or why it
    // cannot be started from here (only with administrator rights, nothing to start it with);
    // hidden otherwise.
    QLabel* _start_note = nullptr;
    // After a failure: the run's log, to the clipboard or opened in the system's viewer.
    QPushButton* _copy_log_btn = nullptr;
    QPushButton* _open_log_btn = nullptr;
    // Where the log file is, after a failure; hidden otherwise.
    QLabel* _log_note = nullptr;
};

} // namespace jov

// Second page: the user types, browses to or auto-detects the RSI Launcher; the page keeps
// showing which installation the text leads to and hands its archive on to the wizard state.
#pragma once

#include <QString>
#include <QWizardPage>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTimer;
class QWidget;

namespace jov {

class TypedPathChecker;
class WizardState;

class PathPage : public QWizardPage {
    Q_OBJECT
public:
    // How long the text must stay unchanged before it is resolved again.
    static constexpr int RECHECK_DELAY_MS = 300;

    explicit PathPage(WizardState& state);
    ~PathPage() override;

    bool isComplete() const override;
    bool validatePage() override;
    // Back towards the welcome page forgets the typed text.
    void cleanupPage() override;

    // Starts the automatic search off the window's thread; the button waits meanwhile.
    void on_autofind();
    void on_browse_file();
    // Records a found archive and names its install in the labels; `installed` is the line on
    // what an earlier installation left there.
    void apply_detection(const QString& asar_path, const QString& installed);
    // Resolves the current text again, off the window's thread; run by the timer once typing
    // has paused. The result is applied only if the text is still the same.
    void recheck();
    // A re-check or search has been asked for and its result has not been applied yet.
    bool is_searching() const { return _searching; }

    // The file picker behind "Browse…": returns the chosen file, or an empty text when the
    // user cancelled. Tests put their own picker here instead of a native dialog.
    std::function<QString(QWidget* parent)> choose_file;

    const QString& asar_path() const { return _asar_path; }
    const QTimer* recheck_timer() const { return _recheck_timer; }

private:
    void _on_checked(quint64 serial, const QString& text, const QString& asar_path, int problem,
        const QString& installed);
    void _on_searched(
        quint64 serial, const QString& asar_path, const QString& label, const QString& installed);

    WizardState& _state;
    QLineEdit* _path_edit = nullptr;
    QLabel* _detected_label = nullptr;
    // One line under the field: why the text leads to no install, or that it is searching.
    QLabel* _reason_label = nullptr;
    // What is installed there: a build, the launcher's own files, or a launcher update.
    QLabel* _installed_label = nullptr;
    QPushButton* _auto_search_button = nullptr;
    QPushButton* _browse_button = nullptr;
    QString _asar_path;
    // Where Auto search found its archive ("found in Lutris prefix …"), kept while the path
    // still leads to that archive.
    QString _found_asar;
    QString _found_label;
    QTimer* _recheck_timer = nullptr;
    QThread* _check_thread = nullptr;
    TypedPathChecker* _checker = nullptr;
    quint64 _serial = 0;
    bool _searching = false;
};

} // namespace jov

// Page 2: the builds of the manifest grouped by project, with compatibility, details, hidden
// project tokens, and the wizard's Cancel button serving as Refresh while the page is current.
#pragma once

#include "core/catalogue/build_catalogue.h"
#include "core/catalogue/compatibility.h"
#include "core/catalogue/manifest.h"
#include "core/catalogue/manifest_worker.h"
#include "core/install/launcher_folder.h"
#include "core/install/restore.h"
#include "core/launcher/run_state_check.h"
#include "core/worker_thread.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWizardPage>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QTimer;

namespace jov {

class WizardState;

// Refresh is refused for this long after each fetch start.
inline constexpr double COOLDOWN_SECONDS = 3.0;
inline constexpr int COOLDOWN_TIMER_INTERVAL_MS = 200;

class BuildSelectPage : public QWizardPage {
    Q_OBJECT
public:
    explicit BuildSelectPage(WizardState& state);

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    bool validatePage() override;

    // Reads the version of an "RSI Launcher.exe"; replaceable so tests on systems without
    // version resources can give the fake launchers versions of their own.
    std::function<std::optional<QString>(const QString& exe_path)> file_version_reader;

    // Asks for that file; replaceable so tests answer without a modal dialog. Empty: none.
    std::function<QString()> choose_file;

    // What the page shows and holds, for tests and the screenshot tool.
    const QList<Build>& builds() const { return _builds; }
    std::optional<Build> selected_build() const { return _selected_build; }
    std::optional<QString> installed_rsi_version() const { return _installed_rsi_version; }
    QString compat_status(const QString& build_id) const;
    bool is_loading() const { return _loading; }
    // A fetch thread exists (it outlives `_loading` by the moment it takes to wind down).
    bool fetch_thread_running() const { return _manifest_fetch && _manifest_fetch->is_running(); }
    bool refresh_button_active() const { return _refresh_active; }
    // The build the installation record names while it is still in place; empty otherwise.
    QString installed_build_id() const { return _installed_build_id; }
    // What is in the launcher's folder is being read (off the window's thread).
    bool is_reading_installation() const { return _folder_read != nullptr; }
    // Next waits for the answer whether the launcher runs (asked off the window's thread).
    bool is_checking_run_state() const { return _run_state_query.busy(); }

    void on_wizard_refresh_versions();
    void on_enter_token();
    void on_restore_original();
    void on_install_from_file();
    void _start_load_manifest(bool force);
    void _update_refresh_btn_state();
    void _refresh_installed_rsi_version();
    void _process_manifest(const Json& manifest);
    static QString _make_tags_text(const Build& build);
    void _render_list_grouped();

public Q_SLOTS:
    void _on_manifest_finished(bool success, const QVariant& payload);
    void _on_manifest_thread_finished();
    void on_selection_changed(QListWidgetItem* current, QListWidgetItem* _prev);

private:
    void _take_cancel_button();
    void _give_back_cancel_button();
    void _on_wizard_page_changed(int id);
    void _show_offline_placeholder();
    void _set_details(const QString& html);
    void _fit_details();
    void _select_current_build_on_focus();
    // Reads the folder's state on a worker; _apply_installation takes the answer.
    void _read_installation();
    void _apply_installation(const LauncherFolder::Status& status);
    void _update_reinstall();
    void on_reinstall();
    // What Next was asked to do: install the selection, a file instead of the download, or
    // put the original back.
    struct NextRequest {
        bool restore = false;
        QString source_file;
    };
    // Next with the state the request needs, put back when the page stays.
    void _go_next(const NextRequest& request);
    void _ask_run_state(const NextRequest& request);
    void _on_run_state(LauncherRunState state);
    void _drop_run_state_check();
    void _show_checking(bool checking);
    bool eventFilter(QObject* watched, QEvent* event) override;

    WizardState& _state;
    QLineEdit* _token_edit = nullptr;
    QPushButton* _token_btn = nullptr;
    QListWidget* _list = nullptr;
    QLabel* _details_label = nullptr;
    // What Next will do, in one line: "Install <project> <version> into <folder>".
    QLabel* _plan_label = nullptr;
    // "Restore original": puts the launcher's own archive back; enabled while one is kept and
    // a build stands in its place.
    QPushButton* _restore_btn = nullptr;
    // After the launcher updated itself over an installed build: what happened, and the
    // "Reinstall <project> <version>" action while the catalogue offers that build compatibly.
    QLabel* _folder_label = nullptr;
    QPushButton* _reinstall_btn = nullptr;
    // "Install from file…": the selected build from a file the user already has, checked
    // against the catalogue's SHA-256; enabled for a build the catalogue gives one for.
    QPushButton* _from_file_btn = nullptr;
    QList<Build> _builds;
    QHash<QString, Build> _build_by_id;
    QHash<QString, Compatibility> _compat_by_id;
    std::optional<Build> _selected_build;
    std::optional<QString> _installed_rsi_version;
    std::unique_ptr<ManifestFetch> _manifest_fetch;
    QString _installed_build_id;
    // The folder's state as last read, and the read under way (asked again when another read
    // is wanted meanwhile, rather than waited for on the window's thread).
    LauncherFolder::Status _folder_status;
    std::unique_ptr<WorkerThread<FolderStatusReader>> _folder_read;
    bool _read_again = false;
    // The recorded build while the launcher has replaced it (it updated itself).
    std::optional<RecordedBuild> _replaced_build;
    QString _logged_launcher_fact;
    QStringList _logged_offer;
    // Set while Next runs for "Restore original", so the checks of a build selection are skipped.
    bool _from_file_requested = false;
    bool _restore_requested = false;
    bool _loading = false;
    double _cooldown_until = 0.0;
    QTimer* _cooldown_timer = nullptr;
    QScrollArea* _details_scroll = nullptr;
    QWidget* _builds_group = nullptr;
    // "Checking whether RSI Launcher is running…" while Next waits for that answer.
    QLabel* _run_state_label = nullptr;
    RunStateQuery _run_state_query;
    NextRequest _pending_next;
    // The answer that let Next go on, taken by the one validatePage() it resumes.
    std::optional<LauncherRunState> _fresh_run_state;

    // The Cancel button is ours (reads Refresh) only while this is set.
    bool _refresh_active = false;
    QPointer<QWizard> _watched_wizard;
    // Where the keyboard was when a run-state check greyed the list out; it goes back there.
    QPointer<QWidget> _focus_before_check;
};

} // namespace jov

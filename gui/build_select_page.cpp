#include "gui/build_select_page.h"

#include "core/catalogue/compatibility.h"
#include "core/catalogue/manifest_worker.h"
#include "core/install/install_session.h"
#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"
#include "core/install/restore.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/run_log.h"
#include "core/wizard_state.h"
#include "gui/build_row_widget.h"
#include "gui/rich_text.h"
#include "gui/state_binding.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

#include <algorithm>
#include <utility>

namespace jov {

namespace {

const QString DETAILS_NONE = QStringLiteral("Details: —");
// The details pane grows up to this many lines, then scrolls; on a short screen it gives way
// down to the smaller number before the buttons would.
constexpr int DETAILS_MAX_LINES = 8;
constexpr int DETAILS_MIN_LINES = 2;

// A scroll area that asks for the height it was told, not for its content's.
class DetailsScroll : public QScrollArea {
public:
    int wanted_height = 0;
    QSize sizeHint() const override
    {
        return QSize(QScrollArea::sizeHint().width(), wanted_height);
    }
};

const QString DETAILS_STYLE
    = QStringLiteral("QScrollArea {  border: 2px solid transparent;  border-radius: 3px;}"
                     "QScrollArea:focus {  border: 2px solid #8ab4f8;}");

const QString TOKEN_EDIT_STYLE = QStringLiteral(
    "QLineEdit {  border: 1px solid #8a8a8a;  border-radius: 3px;  padding: 3px 6px;  "
    "min-height: 20px;  max-height: 28px;  background-color: #1e1e1e;}"
    "QLineEdit:focus {  border: 2px solid #8ab4f8;  padding: 2px 5px;}");

double _now_seconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Every value from the manifest is shown as text, never as markup.
QString _html_escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A long word (an address, a hash) would widen the details pane and make it scroll sideways:
// it gets invisible break chances.
QString _breakable(const QString& text)
{
    constexpr int LONG_WORD = 24;
    constexpr int CHUNK = 12;
    QString out;
    out.reserve(text.size() + text.size() / CHUNK);
    int run = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else if (++run > LONG_WORD && run % CHUNK == 1) {
            out += QChar(0x200B);
        }
        out += c;
    }
    return out;
}

// The same for a screen reader, without the exclamation.
QString compat_spoken_words(Compatibility compat)
{
    switch (compat) {
    case Compatibility::ok:
        return QStringLiteral("compatible with the installed RSI Launcher");
    case Compatibility::maybe:
        return QStringLiteral("maybe compatible with the installed RSI Launcher");
    case Compatibility::bad:
        return QStringLiteral("not compatible with the installed RSI Launcher");
    case Compatibility::unknown:
        break;
    }
    return QStringLiteral("compatibility unknown");
}

// Optional texts of a build: none and the empty text read alike.
QString _opt_text(const std::optional<QString>& value)
{
    return value.value_or(QString());
}

} // namespace

BuildSelectPage::BuildSelectPage(WizardState& state)
    : file_version_reader(&get_file_version_windows)
    , _state(state)
{
    setTitle(QStringLiteral("Select Mod Version"));

    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Builds"));
    auto* group_layout = new QVBoxLayout(group);

    auto* token_row = new QHBoxLayout;
    _token_edit = new QLineEdit;
    _token_edit->setObjectName(QStringLiteral("token_edit"));
    _token_edit->setPlaceholderText(QStringLiteral("Token (optional)"));
    _token_edit->setStyleSheet(TOKEN_EDIT_STYLE);
    _token_edit->setAccessibleName(QStringLiteral("Hidden project token"));
    _token_btn = new QPushButton(QStringLiteral("Enter"));
    _token_btn->setObjectName(QStringLiteral("token_btn"));
    // Return in the field applies the token, as the button does, instead of pressing Next.
    _token_edit->installEventFilter(this);
    token_row->addWidget(_token_edit, 1);
    token_row->addWidget(_token_btn);
    group_layout->addLayout(token_row);

    _list = new QListWidget;
    _list->setObjectName(QStringLiteral("list"));
    // Rows follow the viewport's width, so a scroll bar that comes and goes never covers the
    // tags on the right.
    _list->setResizeMode(QListView::Adjust);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->installEventFilter(this);
    _list->setAccessibleName(QStringLiteral("Builds"));
    group_layout->addWidget(_list, 1);

    _details_label = new QLabel(DETAILS_NONE);
    _details_label->setObjectName(QStringLiteral("details_label"));
    _details_label->setWordWrap(true);
    _details_label->setTextFormat(Qt::RichText);
    _details_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Long notes scroll inside the pane instead of squeezing the list or running off the
    // bottom of the page.
    _details_scroll = new DetailsScroll;
    _details_scroll->setFrameShape(QFrame::NoFrame);
    _details_scroll->setWidgetResizable(true);
    _details_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _details_scroll->setWidget(_details_label);
    // A tab stop (long notes scroll by keyboard), so it shows where the focus is.
    _details_scroll->setStyleSheet(DETAILS_STYLE);
    _details_scroll->setAccessibleName(QStringLiteral("Build details"));
    _details_scroll->viewport()->installEventFilter(this);
    group_layout->addWidget(_details_scroll);

    _plan_label = new QLabel;
    _plan_label->setObjectName(QStringLiteral("plan_label"));
    _plan_label->setTextFormat(Qt::PlainText);
    _plan_label->setWordWrap(true);
    _restore_btn = new QPushButton(QStringLiteral("Restore original"));
    _restore_btn->setObjectName(QStringLiteral("restore_btn"));
    _restore_btn->setEnabled(false);
    _from_file_btn = new QPushButton(QStringLiteral("Install from file…"));
    _from_file_btn->setObjectName(QStringLiteral("from_file_btn"));
    _from_file_btn->setEnabled(false);
    auto* plan_row = new QHBoxLayout;
    plan_row->addWidget(_plan_label, 1);
    plan_row->addWidget(_from_file_btn);
    plan_row->addWidget(_restore_btn);
    group_layout->addLayout(plan_row);

    _folder_label = new QLabel;
    _folder_label->setObjectName(QStringLiteral("folder_label"));
    _folder_label->setTextFormat(Qt::PlainText);
    _folder_label->setWordWrap(true);
    _folder_label->setVisible(false);
    _reinstall_btn = new QPushButton;
    _reinstall_btn->setObjectName(QStringLiteral("reinstall_btn"));
    _reinstall_btn->setVisible(false);
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(_folder_label, 1);
    folder_row->addWidget(_reinstall_btn);
    group_layout->addLayout(folder_row);

    layout->addWidget(group);
    _builds_group = group;

    _run_state_label = new QLabel(QStringLiteral("Checking whether RSI Launcher is running…"));
    _run_state_label->setObjectName(QStringLiteral("run_state_label"));
    _run_state_label->setVisible(false);
    layout->addWidget(_run_state_label);
    connect(&_run_state_query, &RunStateQuery::answered, this, &BuildSelectPage::_on_run_state);

    // The token travels with the state, into an elevated restart too.
    bind_editor_to_state(_token_edit, _state, WizardState::Key::token);

    _cooldown_timer = new QTimer(this);
    _cooldown_timer->setInterval(COOLDOWN_TIMER_INTERVAL_MS);
    connect(_cooldown_timer, &QTimer::timeout, this, &BuildSelectPage::_update_refresh_btn_state);
    connect(_token_btn, &QPushButton::clicked, this, &BuildSelectPage::on_enter_token);
    connect(_restore_btn, &QPushButton::clicked, this, &BuildSelectPage::on_restore_original);
    connect(_reinstall_btn, &QPushButton::clicked, this, &BuildSelectPage::on_reinstall);
    connect(_from_file_btn, &QPushButton::clicked, this, &BuildSelectPage::on_install_from_file);
    // Whatever changes whether Next can install also changes whether a file can stand in.
    connect(this, &QWizardPage::completeChanged, this, [this] {
        const bool digest
            = _selected_build && !normalized_sha256(_selected_build->sha256()).isEmpty();
        _from_file_btn->setEnabled(isComplete() && digest);
        _from_file_btn->setToolTip(!_selected_build || digest
                ? QStringLiteral("Install the selected build from a file you already have; it "
                                 "must match the catalogue's checksum.")
                : QStringLiteral("The catalogue gives no checksum for this build, so a file "
                                 "cannot be checked against it."));
    });
    connect(_list, &QListWidget::currentItemChanged, this, &BuildSelectPage::on_selection_changed);
}

QString BuildSelectPage::compat_status(const QString& build_id) const
{
    return compat_status_text(_compat_by_id.value(build_id, Compatibility::unknown));
}

// --- the Cancel button as Refresh ---------------------------------------------------------

void BuildSelectPage::_take_cancel_button()
{
    QWizard* w = wizard();
    if (!w)
        return;
    w->setButtonText(QWizard::CancelButton, QStringLiteral("Refresh"));
    QAbstractButton* btn = w->button(QWizard::CancelButton);
    // One width for every text it will carry, so the countdown never moves Back and Next.
    const QString shown = btn->text();
    int widest = 0;
    for (const QString& text : { QStringLiteral("Refresh (8.8s)"), QStringLiteral("Loading…"),
             QStringLiteral("Refresh"), QStringLiteral("Cancel") }) {
        btn->setText(text);
        widest = std::max(widest, btn->sizeHint().width());
    }
    btn->setText(shown);
    btn->setMinimumWidth(widest);
    // The wizard's own reject goes too: while this page is current the button only refreshes.
    QObject::disconnect(btn, &QAbstractButton::clicked, nullptr, nullptr);
    connect(btn, &QAbstractButton::clicked, this, &BuildSelectPage::on_wizard_refresh_versions);
    _refresh_active = true;
    _cooldown_timer->start();
    // The wizard writes the stored "Refresh" onto the button once the page change is done;
    // the loading or countdown text goes back on right after that.
    QTimer::singleShot(0, this, &BuildSelectPage::_update_refresh_btn_state);
}

void BuildSelectPage::_give_back_cancel_button()
{
    if (!_refresh_active)
        return;
    _refresh_active = false;
    _cooldown_timer->stop();
    QWizard* w = wizard();
    if (!w)
        return;
    w->setButtonText(QWizard::CancelButton, QStringLiteral("Cancel"));
    QAbstractButton* btn = w->button(QWizard::CancelButton);
    disconnect(btn, &QAbstractButton::clicked, this, &BuildSelectPage::on_wizard_refresh_versions);
    btn->setMinimumWidth(0);
    connect(btn, &QAbstractButton::clicked, w, &QWizard::reject, Qt::UniqueConnection);
    btn->setEnabled(true);
    btn->setText(QStringLiteral("Cancel"));
}

void BuildSelectPage::_on_wizard_page_changed(int id)
{
    QWizard* w = wizard();
    if (!w)
        return;
    if (w->currentPage() == this) {
        // Back from the installation page: Qt does not initialise the page again, so the
        // Refresh button is set up here; list, selection and cool-down stay as they are.
        if (!_refresh_active) {
            _take_cancel_button();
            _update_refresh_btn_state();
            // A restore or an installation may have changed what is in place.
            _read_installation();
        }
    } else if (id != -1) {
        // Left some way other than Back or Next: the button must not stay a Refresh button.
        _give_back_cancel_button();
    }
}

void BuildSelectPage::initializePage()
{
    QWizard* w = wizard();
    if (w && _watched_wizard != w) {
        _watched_wizard = w;
        connect(w, &QWizard::currentIdChanged, this, &BuildSelectPage::_on_wizard_page_changed);
    }
    _take_cancel_button();
    _read_installation();

    const auto cached = _state.cached_manifest();
    if (_loading) {
        // A fetch started before the user went Back is still on its way. It renders its
        // result (with the launcher version read afresh) when it ends; rendering the cached
        // manifest now would end the loading state early and let a second fetch start.
    } else if (cached && cached->is_object()) {
        _on_manifest_finished(true, json_to_variant(*cached));
    } else {
        _start_load_manifest(true);
    }
    _update_refresh_btn_state();
}

void BuildSelectPage::cleanupPage()
{
    // No base clean-up: the token typed here is kept when the user goes Back.
    _drop_run_state_check();
    _give_back_cancel_button();
}

void BuildSelectPage::_update_refresh_btn_state()
{
    QWizard* w = wizard();
    if (!w || w->currentPage() != this)
        return;
    const double now = _now_seconds();
    const bool cooling = now < _cooldown_until;
    const bool can_refresh = !_loading && !cooling && !_run_state_query.busy();

    _token_btn->setEnabled(!_loading);
    _token_btn->setText(_loading ? QStringLiteral("Loading…") : QStringLiteral("Enter"));

    if (!_refresh_active)
        return;
    QAbstractButton* btn = w->button(QWizard::CancelButton);
    btn->setEnabled(can_refresh);
    if (_loading) {
        btn->setText(QStringLiteral("Loading…"));
    } else if (cooling) {
        const double left = std::max(0.0, _cooldown_until - now);
        btn->setText(QStringLiteral("Refresh (%1s)").arg(QString::number(left, 'f', 1)));
    } else {
        btn->setText(QStringLiteral("Refresh"));
    }
}

// --- fetching -----------------------------------------------------------------------------

void BuildSelectPage::on_wizard_refresh_versions()
{
    if (_run_state_query.busy())
        return;
    _start_load_manifest(false);
}

void BuildSelectPage::_start_load_manifest(bool force)
{
    const double now = _now_seconds();
    if (_loading)
        return;
    if (!force && now < _cooldown_until)
        return;
    _cooldown_until = now + COOLDOWN_SECONDS;

    _loading = true;
    _list->setEnabled(false);
    Q_EMIT completeChanged();
    _update_refresh_btn_state();

    // The previous fetch has reported (no fetch starts while loading), so this wait is short.
    _manifest_fetch.reset();
    _manifest_fetch = start_manifest_fetch(this, &BuildSelectPage::_on_manifest_finished,
        MANIFEST_URL(), MANIFEST_TIMEOUT_SECONDS, [this] { _on_manifest_thread_finished(); });
}

void BuildSelectPage::_on_manifest_finished(bool success, const QVariant& payload)
{
    _loading = false;
    _list->setEnabled(true);
    _refresh_installed_rsi_version();

    if (!success) {
        _show_offline_placeholder();
        QMessageBox::warning(this, QStringLiteral("Manifest unavailable"),
            QStringLiteral("Could not load manifest:\n%1").arg(payload.toString()));
        _update_refresh_btn_state();
        return;
    }
    const auto value = json_from_variant(payload);
    _process_manifest(value && value->is_object() ? *value : Json::object());
}

void BuildSelectPage::_on_manifest_thread_finished()
{
    _loading = false;
    _list->setEnabled(true);
    _update_refresh_btn_state();
}

void BuildSelectPage::_refresh_installed_rsi_version()
{
    _installed_rsi_version.reset();
    const QString asar = _state.asar_path();
    if (asar.isEmpty())
        return;
    const auto exe = resolve_rsi_exe_from_asar(asar);
    if (exe && file_version_reader)
        _installed_rsi_version = file_version_reader(*exe);
    const QString fact = QStringLiteral("RSI Launcher folder: %1, version %2")
                             .arg(rsi_launcher_root_from_asar(asar).value_or(asar),
                                 _installed_rsi_version.value_or(QStringLiteral("unknown")));
    // Read again at every refresh; written once for each launcher and version.
    if (fact != _logged_launcher_fact) {
        _logged_launcher_fact = fact;
        run_log(fact);
    }
}

// --- the catalogue on screen --------------------------------------------------------------

void BuildSelectPage::_show_offline_placeholder()
{
    _builds = fallback_builds();
    _render_list_grouped();
}

void BuildSelectPage::_process_manifest(const Json& manifest)
{
    _state.set_cached_manifest(manifest);

    const QString token = trim_unicode(_token_edit->text());
    RunLog::instance().add_token(token);
    BuildList derived = parse_manifest_builds(manifest, token);
    if (derived.failure) {
        _show_offline_placeholder();
        QMessageBox::warning(this, QStringLiteral("Manifest parse error"),
            QStringLiteral("Manifest could not be processed:\n%1").arg(*derived.failure));
        _update_refresh_btn_state();
        return;
    }

    _compat_by_id.clear();
    for (const Build& b : std::as_const(derived.builds))
        _compat_by_id.insert(
            b.build_id(), compatibility_of(_installed_rsi_version, b.compatible_rsi_versions()));
    _builds = std::move(derived.builds);
    _render_list_grouped();
    _update_refresh_btn_state();
}

QString BuildSelectPage::_make_tags_text(const Build& build)
{
    return build_tags(build).join(QLatin1String("  "));
}

void BuildSelectPage::_render_list_grouped()
{
    _list->clear();
    _build_by_id.clear();

    auto add_row = [this](QListWidgetItem* item, BuildRowWidget* row) {
        item->setSizeHint(row->sizeHint());
        _list->addItem(item);
        _list->setItemWidget(item, row);
    };

    QStringList offered;
    for (const BuildGroup& g : group_builds_for_display(_builds)) {
        auto* header_item = new QListWidgetItem;
        header_item->setFlags(Qt::NoItemFlags);
        header_item->setData(
            Qt::AccessibleTextRole, QStringLiteral("Project %1").arg(g.project_name));
        add_row(header_item,
            new BuildRowWidget(g.project_name, g.experimental ? QString() : g.project_id, true));

        for (const Build& build : g.builds) {
            const Build* b = &build;
            _build_by_id.insert(b->build_id(), *b);
            const Compatibility status = _compat_by_id.value(b->build_id(), Compatibility::unknown);
            const bool refused = !b->refusal().isEmpty();
            const bool bad = status == Compatibility::bad || refused;
            const bool installed
                = !_installed_build_id.isEmpty() && b->build_id() == _installed_build_id;
            QString left = QStringLiteral("&nbsp;&nbsp;") + compat_dot_html(status)
                + QLatin1Char(' ') + _html_escape(b->mod_version());
            if (installed)
                left += QStringLiteral(" (installed)");
            // The colour of the dot is not all: the row says it in a word too.
            QStringList right_parts = build_tags(*b);
            right_parts << (refused ? QStringLiteral("Not installable") : compat_words(status));
            auto* item = new QListWidgetItem;
            item->setData(Qt::UserRole, b->build_id());
            QStringList spoken { QStringLiteral("%1 %2").arg(b->project_name(), b->mod_version()),
                refused ? QStringLiteral("not installable: ") + b->refusal()
                        : compat_spoken_words(status) };
            if (installed)
                spoken << QStringLiteral("installed");
            for (const QString& tag : build_tags(*b))
                spoken << tag.toLower();
            item->setData(Qt::AccessibleTextRole, spoken.join(QLatin1String(", ")));
            offered << QStringLiteral("%1 (%2)").arg(b->build_id(), compat_words(status));
            auto* row
                = new BuildRowWidget(left, right_parts.join(QLatin1String("  ")), false, true, bad);
            row->set_left_description(compat_spoken_words(status));
            if (refused)
                row->setToolTip(b->refusal());
            add_row(item, row);
        }
    }

    // What the list offered, in its order, goes to the log once for each change.
    if (offered != _logged_offer) {
        _logged_offer = offered;
        run_log(QStringLiteral("Builds offered: %1").arg(offered.join(QLatin1String("; "))));
    }

    _selected_build.reset();
    _set_details(DETAILS_NONE);
    _plan_label->clear();
    _list->clearSelection();
    _update_reinstall();
    // The installed build, while it is still offered, is where a reinstall or an update starts.
    if (!_installed_build_id.isEmpty()) {
        for (int i = 0; i < _list->count(); ++i) {
            QListWidgetItem* item = _list->item(i);
            if (item->data(Qt::UserRole).toString() == _installed_build_id) {
                _list->setCurrentItem(item);
                item->setSelected(true);
                break;
            }
        }
    }
    Q_EMIT completeChanged();
}

void BuildSelectPage::_read_installation()
{
    const QString asar = _state.asar_path();
    if (asar.isEmpty()) {
        _apply_installation(LauncherFolder::Status());
        return;
    }
    if (_folder_read) {
        _read_again = true; // the folder may have changed since that read began
        return;
    }
    _restore_btn->setEnabled(false);
    _restore_btn->setToolTip(QStringLiteral("Reading what is installed…"));
    _folder_read = std::make_unique<WorkerThread<FolderStatusReader>>(
        new FolderStatusReader(QDir::fromNativeSeparators(asar)), &FolderStatusReader::run,
        &FolderStatusReader::finished);
    connect(_folder_read->worker(), &FolderStatusReader::finished, this, [this] {
        const LauncherFolder::Status status = _folder_read->worker()->status();
        // The thread has said its last word; its end is only a return away.
        _folder_read.reset();
        if (_read_again) {
            _read_again = false;
            _read_installation();
            return;
        }
        _apply_installation(status);
    });
    _folder_read->start();
}

void BuildSelectPage::_apply_installation(const LauncherFolder::Status& status)
{
    const QString asar = _state.asar_path();
    _folder_status = status;
    const QString before = _installed_build_id;
    _installed_build_id
        = status.state == FolderState::installed ? status.build->build_id : QString();
    _replaced_build.reset();
    if (status.state == FolderState::launcher_updated)
        _replaced_build = status.build;
    // Only a build of ours over a kept, intact original has something to put back.
    const QString reason = asar.isEmpty() ? QString() : restore_unavailable_reason(status);
    _restore_btn->setEnabled(!asar.isEmpty() && reason.isEmpty());
    _restore_btn->setToolTip(reason.isEmpty() ? QStringLiteral("Put back the RSI Launcher's own "
                                                               "app.asar, kept when a build was "
                                                               "first installed.")
                                              : reason);
    _update_reinstall();
    // The list marks and preselects what is installed.
    if (_installed_build_id != before && !_loading && !_builds.isEmpty())
        _render_list_grouped();
}

void BuildSelectPage::_update_reinstall()
{
    _reinstall_btn->setVisible(false);
    if (!_replaced_build) {
        _folder_label->clear();
        _folder_label->setVisible(false);
        return;
    }
    const RecordedBuild& was = *_replaced_build;
    QString line = QStringLiteral("The RSI Launcher has updated itself: %1 %2 is no longer "
                                  "installed, and there is nothing to restore.")
                       .arg(was.project_name, was.mod_version);
    // The same build, by its id, or else the same version of the same project.
    std::optional<Build> offered;
    for (const Build& b : std::as_const(_builds)) {
        if (b.build_id() == was.build_id
            || (!offered && b.project_id() == was.project_id && b.mod_version() == was.mod_version))
            offered = b;
    }
    if (!_loading && !offered) {
        line += QStringLiteral(" The catalogue no longer offers it.");
    } else if (offered) {
        const Compatibility status
            = _compat_by_id.value(offered->build_id(), Compatibility::unknown);
        if (status != Compatibility::bad) {
            _reinstall_btn->setText(QStringLiteral("Reinstall %1 %2")
                                        .arg(offered->project_name(), offered->mod_version()));
            _reinstall_btn->setProperty("build_id", offered->build_id());
            _reinstall_btn->setVisible(true);
        } else {
            QStringList compatible;
            for (const Build& b : std::as_const(_builds)) {
                if (b.project_id() == offered->project_id()
                    && _compat_by_id.value(b.build_id(), Compatibility::unknown)
                        != Compatibility::bad)
                    compatible << b.mod_version();
            }
            line += QStringLiteral(" It is not compatible with RSI Launcher %1")
                        .arg(_installed_rsi_version.value_or(QStringLiteral("(unknown)")));
            line += compatible.isEmpty()
                ? QStringLiteral("; no build of %1 is.").arg(offered->project_name())
                : QStringLiteral("; compatible: %1.").arg(compatible.join(QStringLiteral(", ")));
        }
    }
    _folder_label->setText(line);
    _folder_label->setVisible(true);
}

void BuildSelectPage::on_reinstall()
{
    const QString id = _reinstall_btn->property("build_id").toString();
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        if (item->data(Qt::UserRole).toString() == id) {
            _list->setCurrentItem(item);
            item->setSelected(true);
            if (QWizard* w = wizard(); w && isComplete())
                w->next();
            return;
        }
    }
}

void BuildSelectPage::_select_current_build_on_focus()
{
    // Entering the list by keyboard shows where the arrow keys start: the chosen build, or
    // else the first one, selected.
    QListWidgetItem* target = nullptr;
    for (int i = 0; i < _list->count() && !target; ++i) {
        QListWidgetItem* item = _list->item(i);
        const QVariant id = item->data(Qt::UserRole);
        if (!id.isValid())
            continue;
        if (_selected_build ? id.toString() == _selected_build->build_id() : true)
            target = item;
    }
    if (target && (_list->currentItem() != target || !target->isSelected())) {
        _list->setCurrentItem(target);
        target->setSelected(true);
    }
}

void BuildSelectPage::_set_details(const QString& html)
{
    set_untrusted_label_text(_details_label, html);
    _fit_details();
}

void BuildSelectPage::_fit_details()
{
    // As high as the text needs, up to a few lines; beyond that the pane scrolls.
    int needed = _details_label->heightForWidth(_details_scroll->viewport()->width());
    if (needed < 0)
        needed = _details_label->sizeHint().height();
    const int cap = _details_label->fontMetrics().lineSpacing() * DETAILS_MAX_LINES;
    int extra = 2 * _details_scroll->frameWidth();
    if (_details_scroll->horizontalScrollBar()->isVisible())
        extra += _details_scroll->horizontalScrollBar()->sizeHint().height();
    const int most = std::min(needed, cap) + extra;
    const int least
        = std::min(needed, _details_label->fontMetrics().lineSpacing() * DETAILS_MIN_LINES) + extra;
    auto* scroll = static_cast<DetailsScroll*>(_details_scroll);
    if (scroll->wanted_height == most && scroll->minimumHeight() == least)
        return;
    scroll->wanted_height = most;
    scroll->setMinimumHeight(least);
    scroll->setMaximumHeight(most);
    scroll->updateGeometry();
}

bool BuildSelectPage::eventFilter(QObject* watched, QEvent* event)
{
    // Filters are installed while the page is still being built.
    if (_details_scroll && watched == _details_scroll->viewport()
        && event->type() == QEvent::Resize)
        _fit_details();
    if (_list && watched == _list && event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason)
            _select_current_build_on_focus();
    }
    if (_token_btn && watched == _token_edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (_token_btn->isEnabled())
                on_enter_token();
            return true;
        }
    }
    return QWizardPage::eventFilter(watched, event);
}

void BuildSelectPage::on_selection_changed(QListWidgetItem* current, QListWidgetItem*)
{
    const QVariant id = current ? current->data(Qt::UserRole) : QVariant();
    if (!id.isValid()) {
        _selected_build.reset();
        _set_details(DETAILS_NONE);
        _plan_label->clear();
        Q_EMIT completeChanged();
        return;
    }

    const auto it = _build_by_id.constFind(id.toString());
    if (it == _build_by_id.cend())
        _selected_build.reset();
    else
        _selected_build = *it;

    if (_selected_build) {
        const Build& b = *_selected_build;
        QStringList lines;
        lines << QStringLiteral("<b>Project:</b> ") + _html_escape(b.project_name());
        lines << QStringLiteral("<b>Version:</b> ") + _html_escape(b.mod_version());
        QStringList versions;
        for (const QString& v : b.compatible_rsi_versions()) {
            const QString t = trim_unicode(v);
            if (!t.isEmpty())
                versions << t;
        }
        const QString compatible = versions.join(QLatin1String(", "));
        if (!compatible.isEmpty())
            lines << QStringLiteral("<b>Compatible with:</b> RSI ") + _html_escape(compatible);
        const QString notes = trim_unicode(_opt_text(b.notes()));
        if (!notes.isEmpty())
            lines << QStringLiteral("<b>Info:</b> ") + _html_escape(_breakable(notes));
        const QString text = trim_unicode(_opt_text(b.text()));
        if (!text.isEmpty())
            lines << QStringLiteral("<b>Note:</b> ") + _html_escape(_breakable(text));
        if (!b.refusal().isEmpty())
            lines << QStringLiteral("<b>Not installable:</b> ") + _html_escape(b.refusal());
        _set_details(lines.join(QLatin1String("<br>")));

        // The install root holds resources/app.asar.
        const QString asar = _state.asar_path();
        const QString folder = asar.isEmpty()
            ? QString()
            : QFileInfo(QFileInfo(QDir::fromNativeSeparators(asar)).absolutePath()).absolutePath();
        _plan_label->setText(
            QStringLiteral("Install %1 %2 into %3")
                .arg(b.project_name(), b.mod_version(), QDir::toNativeSeparators(folder)));

        const std::optional<Json> manifest = _state.cached_manifest();
        InstallRequest run = install_request_for(b, manifest ? *manifest : Json::object(), asar);
        run.source_file = _state.source_file();
        _state.set_install_request(run);
    }
    Q_EMIT completeChanged();
}

// --- tokens -------------------------------------------------------------------------------

void BuildSelectPage::on_enter_token()
{
    const QString token = trim_unicode(_token_edit->text());
    if (token.isEmpty()) {
        QMessageBox::information(
            this, QStringLiteral("Token"), QStringLiteral("Please enter a hidden project token."));
        return;
    }
    const auto cached = _state.cached_manifest();
    if (!cached || !cached->is_object()) {
        QMessageBox::warning(this, QStringLiteral("Token"),
            QStringLiteral("Build list is not loaded yet. Please wait or use Refresh."));
        return;
    }
    // Projects that cannot be walked are not matched here: processing below reports them as
    // the parse error they are, instead of the Enter button doing nothing at all.
    if (const auto hidden = experimental_project_ids_from_manifest(*cached)) {
        const auto unlock = parse_tokens(token);
        const bool matches = std::any_of(
            unlock.cbegin(), unlock.cend(), [&](const QString& t) { return hidden->contains(t); });
        if (!matches) {
            QMessageBox::information(this, QStringLiteral("Token"),
                QStringLiteral("This token does not match any hidden project."));
            return;
        }
    }
    _refresh_installed_rsi_version();
    _process_manifest(*cached);
}

// --- restore ------------------------------------------------------------------------------

void BuildSelectPage::on_restore_original()
{
    QWizard* w = wizard();
    const QString asar = _state.asar_path();
    // As last read; the restore itself checks the folder again before it changes anything.
    if (!w || asar.isEmpty() || _folder_read
        || !restore_unavailable_reason(_folder_status).isEmpty()) {
        _read_installation();
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Restore original"),
        QStringLiteral("Put the RSI Launcher's own files back?\n\nThe installed mod build is "
                       "replaced by the original app.asar kept in the jov_backups folder, and "
                       "the updater (jov-updater.exe) is removed."),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    // The installation page does the restore and shows its result and log.
    _go_next({ true, QString() });
}

// --- install from a file ------------------------------------------------------------------

void BuildSelectPage::on_install_from_file()
{
    QWizard* w = wizard();
    if (!w || !_from_file_btn->isEnabled())
        return;
    const QString chosen = choose_file
        ? choose_file()
        : QFileDialog::getOpenFileName(this, QStringLiteral("Install from file"), QString(),
            QStringLiteral("Launcher archives (*.asar);;All files (*)"));
    if (chosen.isEmpty())
        return;
    // The installation page installs this file by the same steps, checked by the worker.
    _go_next({ false, QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()) });
}

void BuildSelectPage::_go_next(const NextRequest& request)
{
    QWizard* w = wizard();
    if (!w)
        return;
    if (request.restore)
        _state.set_restore_original(true);
    if (!request.source_file.isEmpty())
        _state.set_source_file(request.source_file);
    _restore_requested = request.restore;
    _from_file_requested = !request.source_file.isEmpty();
    w->next();
    _restore_requested = false;
    _from_file_requested = false;
    if (w->currentPage() != this)
        return;
    if (request.restore)
        _state.set_restore_original(false);
    if (!request.source_file.isEmpty())
        _state.set_source_file(QString());
}

// --- whether the launcher runs ------------------------------------------------------------

void BuildSelectPage::_ask_run_state(const NextRequest& request)
{
    _pending_next = request;
    // A closed window takes no step: the answer that comes after is dropped.
    if (QWizard* w = wizard())
        connect(w, &QDialog::finished, this, &BuildSelectPage::_drop_run_state_check,
            Qt::UniqueConnection);
    _run_state_query.ask(_state.asar_path());
    _show_checking(true);
}

void BuildSelectPage::_on_run_state(LauncherRunState state)
{
    _show_checking(false);
    QWizard* w = wizard();
    if (!w || w->currentPage() != this)
        return;
    _fresh_run_state = state;
    _go_next(std::exchange(_pending_next, NextRequest()));
    // Used once: the next Next asks again.
    _fresh_run_state.reset();
}

void BuildSelectPage::_drop_run_state_check()
{
    _run_state_query.drop();
    _pending_next = NextRequest();
    _show_checking(false);
}

void BuildSelectPage::_show_checking(bool checking)
{
    // The group keeps each child's own enabled state and gives it back afterwards. A widget
    // that is greyed out loses the keyboard to the next one in the tab order, where Return
    // may mean another button than Next: the focus goes back where it was.
    if (checking) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && _builds_group->isAncestorOf(focused))
            _focus_before_check = focused;
    }
    _builds_group->setEnabled(!checking);
    if (!checking && _focus_before_check) {
        if (_focus_before_check->isEnabled() && _focus_before_check->isVisible())
            _focus_before_check->setFocus(Qt::OtherFocusReason);
        _focus_before_check.clear();
    }
    _run_state_label->setVisible(checking);
    if (checking)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    Q_EMIT completeChanged();
    _update_refresh_btn_state();
}

// --- leaving ------------------------------------------------------------------------------

bool BuildSelectPage::isComplete() const
{
    if (_loading || _run_state_query.busy() || !_selected_build
        || _selected_build->download_url().isEmpty())
        return false;
    return _compat_by_id.value(_selected_build->build_id(), Compatibility::unknown)
        != Compatibility::bad
        && _selected_build->refusal().isEmpty();
}

bool BuildSelectPage::validatePage()
{
    // What the page itself knows refuses at once; only then is the launcher asked about.
    if (!_restore_requested) {
        _state.set_restore_original(false);
        if (!_from_file_requested)
            _state.set_source_file(QString());
        if (!_selected_build) {
            QMessageBox::warning(this, QStringLiteral("No selection"),
                QStringLiteral("Please select a mod version."));
            return false;
        }
        if (!may_install(
                _compat_by_id.value(_selected_build->build_id(), Compatibility::unknown))) {
            QMessageBox::warning(this, NOT_COMPATIBLE_TITLE, NOT_COMPATIBLE_TEXT);
            return false;
        }
        if (!_selected_build->refusal().isEmpty()) {
            QMessageBox::warning(
                this, QStringLiteral("Not installable"), _selected_build->refusal());
            return false;
        }
    }
    // Whether the launcher runs is asked on a worker; Next goes on when the answer is in.
    if (!_fresh_run_state) {
        _ask_run_state(
            { _restore_requested, _from_file_requested ? _state.source_file() : QString() });
        return false;
    }
    // An unknown answer does not stop here: the installation page asks the user.
    if (*_fresh_run_state == LauncherRunState::running) {
        run_log(
            LAUNCHER_RUNNING_TITLE + QStringLiteral(": ") + CLOSE_LAUNCHER_BEFORE_INSTALLING_TEXT);
        QMessageBox::warning(this, LAUNCHER_RUNNING_TITLE, CLOSE_LAUNCHER_BEFORE_INSTALLING_TEXT);
        return false;
    }
    // Accepted: the wizard moves on right after this, and the installation page must find
    // the ordinary Cancel button when it is initialised.
    _give_back_cancel_button();
    return true;
}

} // namespace jov

#include "gui/path_page.h"

#include "core/install/typed_path_checker.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/wine_launcher.h"
#include "core/run_log.h"
#include "core/wizard_state.h"
#include "gui/state_binding.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

namespace jov {

namespace {

const QString NOTHING_DETECTED = QStringLiteral("Detected: —");
const QString SEARCHING = QStringLiteral("Searching…");

QString problem_text(TypedPathProblem problem)
{
    switch (problem) {
    case TypedPathProblem::missing:
        return QStringLiteral("This folder does not exist.");
    case TypedPathProblem::no_launcher_exe:
        return QStringLiteral("There is no RSI Launcher.exe in this folder.");
    case TypedPathProblem::no_app_asar:
        return QStringLiteral("The launcher here has no %1.")
            .arg(QDir::toNativeSeparators(QStringLiteral("resources/app.asar")));
    case TypedPathProblem::nothing_nearby:
        return QStringLiteral(
            "No RSI Launcher.exe here, and none was found in the folders nearby.");
    case TypedPathProblem::none:
    case TypedPathProblem::empty:
        break;
    }
    return QString();
}

const QString NOT_THE_LAUNCHER_FILE = QStringLiteral("This is a file, not RSI Launcher.exe.");

// A typed file that is not the launcher's executable: nearby folders are beside the point.
bool _is_other_file(QString text)
{
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    const QFileInfo info(text);
    return !text.isEmpty() && info.isFile() && !is_rsi_launcher_exe_name(info.fileName());
}

// The install root is the folder that holds resources/app.asar.
QString root_of_asar(const QString& asar_path)
{
    const QString asar = QDir::fromNativeSeparators(asar_path);
    return QFileInfo(QFileInfo(asar).absolutePath()).absolutePath();
}

QString exe_of_root(const QString& root)
{
    return QDir(root).filePath(RSI_LAUNCHER_EXE_NAME);
}

// The real picker: one existing file, executables only.
QString choose_launcher_exe(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Select RSI Launcher"), QString(),
        QStringLiteral("Executables (*.exe)"));
}

} // namespace

PathPage::PathPage(WizardState& state)
    : choose_file(&choose_launcher_exe)
    , _state(state)
{
    setTitle(QStringLiteral("RSI Launcher Path"));
    setSubTitle(QStringLiteral(
        "Use \"Auto search\" to have the launcher path automatically detected and selected, or "
        "use \"Browse\" to manually select RSI Launcher.exe."));

    auto* group = new QGroupBox(QStringLiteral("Select Target"));
    _path_edit = new QLineEdit;
    _path_edit->setObjectName(QStringLiteral("path_edit"));
    _path_edit->setAccessibleName(QStringLiteral("RSI Launcher path"));
    _path_edit->setPlaceholderText(platform::wine_host()
            ? QStringLiteral("e.g. ~/Games/star-citizen/drive_c/Program Files/Roberts Space "
                             "Industries/RSI Launcher/RSI Launcher.exe")
            : QStringLiteral("e.g. D:/Games/RSI Launcher/RSI Launcher.exe"));
    _auto_search_button = new QPushButton(QStringLiteral("Auto search"));
    _auto_search_button->setObjectName(QStringLiteral("auto_search_button"));
    _browse_button = new QPushButton(QStringLiteral("Browse…"));
    _browse_button->setObjectName(QStringLiteral("browse_button"));
    _detected_label = new QLabel(NOTHING_DETECTED);
    _detected_label->setObjectName(QStringLiteral("detected_label"));
    _detected_label->setWordWrap(true);
    _reason_label = new QLabel;
    _reason_label->setObjectName(QStringLiteral("reason_label"));
    _reason_label->setWordWrap(true);
    _reason_label->setTextFormat(Qt::PlainText);
    _installed_label = new QLabel;
    _installed_label->setObjectName(QStringLiteral("installed_label"));
    _installed_label->setWordWrap(true);
    _installed_label->setVisible(false);

    auto* row = new QHBoxLayout;
    row->addWidget(_path_edit, 1);
    row->addWidget(_auto_search_button);
    row->addWidget(_browse_button);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addLayout(row);
    group_layout->addWidget(_detected_label);
    group_layout->addWidget(_reason_label);
    group_layout->addWidget(_installed_label);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch(1);

    // The typed text travels with the state, into an elevated restart too.
    bind_editor_to_state(_path_edit, _state, WizardState::Key::typed_path);

    _recheck_timer = new QTimer(this);
    _recheck_timer->setSingleShot(true);
    _recheck_timer->setTimerType(Qt::PreciseTimer);
    _recheck_timer->setInterval(RECHECK_DELAY_MS);
    connect(_recheck_timer, &QTimer::timeout, this, &PathPage::recheck);
    // Every change, typed or set by the program, starts the wait from zero.
    connect(_path_edit, &QLineEdit::textChanged, _recheck_timer, qOverload<>(&QTimer::start));

    connect(_auto_search_button, &QPushButton::clicked, this, &PathPage::on_autofind);
    connect(_browse_button, &QPushButton::clicked, this, &PathPage::on_browse_file);

    // The nearby search may walk thousands of folders: never on the window's thread.
    _check_thread = new QThread;
    _checker = new TypedPathChecker;
    _checker->moveToThread(_check_thread);
    connect(_check_thread, &QThread::finished, _checker, &QObject::deleteLater);
    connect(_checker, &TypedPathChecker::checked, this, &PathPage::_on_checked);
    connect(_checker, &TypedPathChecker::searched, this, &PathPage::_on_searched);
    _check_thread->start();
}

PathPage::~PathPage()
{
    // A search is bounded by its visit limit: wait for it rather than leave a thread running
    // past the program's end.
    _check_thread->quit();
    _check_thread->wait();
    delete _check_thread;
}

bool PathPage::isComplete() const
{
    return !_asar_path.isEmpty();
}

bool PathPage::validatePage()
{
    // A pending re-check does not count: Next goes with what the label shows.
    if (_asar_path.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Invalid path"),
            QStringLiteral("Could not resolve a valid RSI Launcher install.\n\n"
                           "Select RSI Launcher.exe or use Auto search."));
        return false;
    }
    _state.set_asar_path(_asar_path);
    return true;
}

void PathPage::cleanupPage()
{
    _path_edit->clear();
}

void PathPage::on_autofind()
{
    // Processes, the registry, shortcuts and Wine prefixes: seconds on a cold disk.
    _auto_search_button->setEnabled(false);
    _recheck_timer->stop();
    _searching = true;
    _reason_label->setText(SEARCHING);
    _checker->request_search(++_serial);
}

void PathPage::_on_searched(
    quint64 serial, const QString& asar_path, const QString& label, const QString& installed)
{
    _auto_search_button->setEnabled(true);
    // Typed over meanwhile: the typing wins, and its own re-check answers.
    if (serial != _serial)
        return;
    _searching = false;
    _reason_label->clear();
    if (asar_path.isEmpty()) {
        run_log(QStringLiteral("Auto search found no RSI Launcher"));
        QMessageBox::information(this, QStringLiteral("Not found"),
            QStringLiteral("Could not find RSI Launcher automatically.\n\n"
                           "Use Browse to select RSI Launcher.exe manually."));
        return;
    }
    // The field shows what a user would pick: the executable, not the archive.
    const QString root = root_of_asar(asar_path);
    const QString exe = exe_of_root(root);
    if (label.startsWith(WINE_FOUND_LABEL_START)) {
        _found_asar = asar_path;
        _found_label = label;
    }
    _path_edit->setText(QDir::toNativeSeparators(QFileInfo(exe).isFile() ? exe : root));
    run_log(QStringLiteral("Auto search found %1").arg(_path_edit->text()));
    apply_detection(asar_path, installed);
    Q_EMIT completeChanged();
    // Found: Return now goes on with Next instead of searching once more.
    if (QWizard* w = wizard()) {
        if (QAbstractButton* next = w->button(QWizard::NextButton); next && next->isEnabled())
            next->setFocus(Qt::OtherFocusReason);
    }
}

void PathPage::on_browse_file()
{
    const QString chosen = choose_file ? choose_file(this) : QString();
    if (chosen.isEmpty())
        return;
    if (!is_rsi_launcher_exe_name(QFileInfo(chosen).fileName())) {
        QMessageBox::warning(this, QStringLiteral("Invalid file"),
            QStringLiteral("Please select %1.").arg(RSI_LAUNCHER_EXE_NAME));
        return;
    }
    // Left as the dialog wrote it; the re-check that the change starts resolves it.
    _path_edit->setText(chosen);
}

void PathPage::apply_detection(const QString& asar_path, const QString& installed)
{
    _asar_path = asar_path;
    const QString root = root_of_asar(asar_path);
    const QString exe = exe_of_root(root);
    QString text = QFileInfo(exe).isFile()
        ? QStringLiteral("Detected: %1").arg(QDir::toNativeSeparators(exe))
        : QStringLiteral("Detected install: %1").arg(QDir::toNativeSeparators(root));
    if (!_found_label.isEmpty() && asar_path == _found_asar)
        text += QLatin1Char('\n') + _found_label.left(1).toUpper() + _found_label.mid(1);
    _detected_label->setText(text);
    // What an earlier installation left there, in one line.
    _installed_label->setText(installed);
    _installed_label->setVisible(!installed.isEmpty());
}

void PathPage::recheck()
{
    // Until the answer comes, the previous detection and Next stay as they were.
    _searching = true;
    _reason_label->setText(SEARCHING);
    _checker->request(++_serial, _path_edit->text().trimmed());
}

void PathPage::_on_checked(quint64 serial, const QString& text, const QString& asar_path,
    int problem, const QString& installed)
{
    // An answer for an older text, or for a text edited since, is left unused: the edit has
    // started another re-check.
    if (serial != _serial || text != _path_edit->text().trimmed())
        return;
    _searching = false;
    if (!asar_path.isEmpty()) {
        apply_detection(asar_path, installed);
        _reason_label->clear();
    } else {
        _asar_path.clear();
        _detected_label->setText(NOTHING_DETECTED);
        _reason_label->setText(
            _is_other_file(text) ? NOT_THE_LAUNCHER_FILE : problem_text(TypedPathProblem(problem)));
        _installed_label->clear();
        _installed_label->setVisible(false);
    }
    Q_EMIT completeChanged();
}

} // namespace jov

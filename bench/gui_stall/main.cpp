// How the window's thread fares: a timer on the GUI thread records how late it fires (its
// longest stall) while the real wizard installs a large build from a loopback server, and
// while a path is typed into the path page over a tree of 40 000 folders, and while the backup
// of a large archive is put back after "Abort installation", and while Next on the build page
// waits for a slow answer whether the launcher runs. Then the time from
// starting the program to its visible wizard, against a bare QWizard that shows at once, each
// in a fresh process.
#include "core/json_values.h"
#include "core/launcher/process_check.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/build_select_page.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "gui/startup.h"

#include "support/asar_archive.h"
#include "support/children.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"
#include "support/wizard_pages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWizard>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace jov;
using namespace jov::test;

namespace {

constexpr qint64 MIB = 1048576;

// Fires every few milliseconds on the GUI thread; the longest gap past its interval is the
// longest time the thread did not get back to its event loop.
class StallProbe : public QObject {
public:
    static constexpr int INTERVAL_MS = 2;
    StallProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(INTERVAL_MS);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0)
                _worst_ns = std::max(_worst_ns, now - _last - qint64(INTERVAL_MS) * 1000000);
            _last = now;
        });
    }
    void start()
    {
        _clock.start();
        _last = -1;
        _worst_ns = 0;
        _timer.start();
    }
    double worst_ms() const { return double(_worst_ns) / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    qint64 _worst_ns = 0;
};

// Runs the event loop until `done` or the time-out; sleeps in the loop, never spins.
bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// The server runs on a thread of its own, so its work is not counted as the window's.
struct ServerThread {
    QThread thread;
    LoopbackServer* server = nullptr;
    ServerThread()
    {
        server = new LoopbackServer;
        server->moveToThread(&thread);
        thread.start();
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    bool start()
    {
        bool ok = false;
        QMetaObject::invokeMethod(
            server, [&] { ok = server->start(); }, Qt::BlockingQueuedConnection);
        return ok;
    }
    void route(const QString& path, const Route& route)
    {
        QMetaObject::invokeMethod(
            server, [&] { server->set_route(path, route); }, Qt::BlockingQueuedConnection);
    }
};

// The longest stall while the installation page installs `size` bytes; -1 on failure.
double install_stall(const QString& work, qint64 size, double* seconds)
{
    ServerThread server;
    if (!server.start())
        return -1;
    Route route = Route::ok(archive_body(size));
    route.piece_size = 256 * 1024;
    server.route(QStringLiteral("/build.asar"), route);
    const FakeInstall install = make_fake_install(work + QStringLiteral("/install"));
    if (install.asar.isEmpty())
        return -1;

    InstallerWizard wizard;
    wizard.state().set_asar_path(install.asar);
    wizard.state().set_build_id(QStringLiteral("bench"));
    wizard.state().set_download_url(server.server->url(QStringLiteral("/build.asar")).toString());
    wizard.state().set_mod_version(QStringLiteral("1.0"));
    wizard.state().set_project_name(QStringLiteral("Bench"));
    wizard.state().set_auto_update(false);
    wizard.setStartId(INSTALL_PAGE_ID);
    fit_window_to_screen(&wizard);
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    probe.start();
    wizard.show();
    auto* page = qobject_cast<InstallPage*>(wizard.page(INSTALL_PAGE_ID));
    if (!wait_until([page] { return page->isComplete(); }, 600000))
        return -1;
    *seconds = double(clock.nsecsElapsed()) / 1e9;
    const double worst = probe.worst_ms();
    const bool ok = wizard.state().install_success() && QFileInfo(install.asar).size() == size;
    wizard.hide();
    return ok ? worst : -1;
}

// The longest stall from "Abort installation" (the updater could not be downloaded) until the
// wizard has closed: the backup of a `size` byte archive is copied back meanwhile. -1 on
// failure.
double restore_stall(const QString& work, qint64 size)
{
    ServerThread server;
    if (!server.start())
        return -1;
    server.route(QStringLiteral("/build.asar"), Route::ok(archive_body(MIB)));
    server.route(QStringLiteral("/jov-updater.exe"), Route::status_only(404));
    const QString asar = launcher_with_archive(work + QStringLiteral("/restore"), size);
    if (asar.isEmpty())
        return -1;

    InstallerWizard wizard;
    wizard.state().set_asar_path(asar);
    wizard.state().set_build_id(QStringLiteral("bench"));
    wizard.state().set_download_url(server.server->url(QStringLiteral("/build.asar")).toString());
    wizard.state().set_mod_version(QStringLiteral("1.0"));
    wizard.state().set_project_name(QStringLiteral("Bench"));
    wizard.state().set_auto_update(true);
    wizard.state().set_updater_url(
        server.server->url(QStringLiteral("/jov-updater.exe")).toString());
    wizard.setStartId(INSTALL_PAGE_ID);
    fit_window_to_screen(&wizard);
    StallProbe probe;
    bool aborted = false;
    // The boxes are answered as a player would: abort, then acknowledge what became of it.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, &wizard, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("Abort installation")) {
                probe.start(); // from the click on
                aborted = true;
                button->click();
                return;
            }
        }
        if (aborted && !box->buttons().isEmpty())
            box->buttons().first()->click();
    });
    answer.start();
    wizard.show();
    if (!wait_until([&] { return aborted && !wizard.isVisible(); }, 600000))
        return -1;
    const double worst = probe.worst_ms();
    const bool ok = QFileInfo(asar).size() == size;
    return ok ? worst : -1;
}

// The longest stall while a path is typed, key by key, into the path page and resolved over a
// tree of `folders` folders; -1 on failure.
double typing_stall(const QString& work, int folders)
{
    const QString tree = work + QStringLiteral("/tree");
    const int per = 200;
    for (int i = 0; i < (folders + per - 1) / per; ++i) {
        if (!make_empty_folders(tree + QStringLiteral("/g%1").arg(i, 4, 10, QLatin1Char('0')),
                std::min(per, folders - i * per)))
            return -1;
    }
    // Cold as far as this process can make it: the tree was just written, so warm; the
    // figure is the window's, not the disk's.
    InstallerWizard wizard;
    wizard.setStartId(PATH_PAGE_ID);
    fit_window_to_screen(&wizard);
    wizard.show();
    auto* page = qobject_cast<PathPage*>(wizard.page(PATH_PAGE_ID));
    StallProbe probe;
    probe.start();
    const QString text = QDir::toNativeSeparators(tree);
    // Typed at a quick typist's pace, pausing now and then long enough for a re-check.
    for (int i = 0; i < text.size(); ++i) {
        child<QLineEdit>(page, "path_edit")->insert(text.mid(i, 1));
        const int pause = (i % 8 == 7) ? PathPage::RECHECK_DELAY_MS + 100 : 40;
        wait_until([] { return false; }, pause);
    }
    if (!wait_until(
            [page] { return !page->recheck_timer()->isActive() && !page->is_searching(); }, 60000))
        return -1;
    wait_until([] { return false; }, 200);
    const double worst = probe.worst_ms();
    wizard.hide();
    return worst;
}

// The longest stall from Next on the build page until the installation page has heard
// whether the launcher runs, each such check taking `check_ms` (a slow tasklist); -1 on
// failure.
double next_check_stall(int check_ms)
{
    set_process_running_override([check_ms](const QString&) {
        QThread::msleep(static_cast<unsigned long>(check_ms));
        return false;
    });
    InstallerWizard wizard;
    // No launcher chosen: the installation page ends at once once it may start.
    wizard.state().set_cached_manifest(Json::parse(R"({"installer_version": ["2.0.7"],
        "projects": [{"id": "bench", "name": "Bench", "project_active": true, "versions":
        [{"active": true, "mod_version": "1.0", "download_url": "http://127.0.0.1:9/b.asar"}]}]})"));
    wizard.setStartId(BUILD_SELECT_PAGE_ID);
    fit_window_to_screen(&wizard);
    wizard.show();
    auto* build_page = qobject_cast<BuildSelectPage*>(wizard.page(BUILD_SELECT_PAGE_ID));
    auto* install_page = qobject_cast<InstallPage*>(wizard.page(INSTALL_PAGE_ID));
    double worst = -1;
    if (wait_until([build_page] { return select_build(build_page, QStringLiteral("bench:1.0")); },
            10000)) {
        StallProbe probe;
        probe.start();
        wizard.button(QWizard::NextButton)->click();
        if (wait_until(
                [&] {
                    return wizard.currentId() == INSTALL_PAGE_ID
                        && !install_page->is_checking_run_state();
                },
                60000))
            worst = probe.worst_ms();
    }
    wizard.hide();
    set_process_running_override({});
    return worst;
}

// Milliseconds from starting this program in `mode` to its line saying the window shows.
double start_to_visible(const QString& mode, const QUrl& manifest)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ mode });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JOV_MANIFEST_URL"), manifest.toString());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start();
    double ms = -1;
    QEventLoop loop;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &loop, [&] {
        if (child.readAllStandardOutput().contains("visible")) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    child.waitForFinished(10000);
    return ms;
}

// Child: says "visible" once the window is on the screen, then ends.
class VisibleWatch : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && e->type() == QEvent::Show && !w->testAttribute(Qt::WA_DontShowOnScreen)) {
            std::fputs("visible\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

int child_wizard(bool bare)
{
    VisibleWatch watch;
    if (bare) {
        QWizard wizard;
        wizard.addPage(new QWizardPage);
        wizard.installEventFilter(&watch);
        wizard.show();
        return QApplication::exec();
    }
    force_dark_mode(*qApp);
    InstallerWizard wizard;
    wizard.installEventFilter(&watch);
    prepare_wizard_start(wizard, {});
    fit_window_to_screen(&wizard);
    wizard.show();
    return QApplication::exec();
}

int orchestrate()
{
    const QTemporaryDir work(qEnvironmentVariable("JOV_BENCH_DIR", QDir::tempPath())
        + QStringLiteral("/jov-gui-bench-XXXXXX"));
    if (!work.isValid())
        return 2;
    qputenv("APPDATA", QFile::encodeName(work.path() + QStringLiteral("/appdata")));
    force_dark_mode(*qApp);

    const qint64 size = qEnvironmentVariableIntValue("JOV_BENCH_SIZE_MIB") > 0
        ? qEnvironmentVariableIntValue("JOV_BENCH_SIZE_MIB") * MIB
        : 1024 * MIB;
    double install_s = 0;
    const double install_ms = install_stall(work.path(), size, &install_s);
    const double typing_ms = typing_stall(work.path(), 40000);
    const double restore_ms = restore_stall(work.path(), size);
    constexpr int CHECK_MS = 2000;
    const double next_ms = next_check_stall(CHECK_MS);

    LoopbackServer catalogue;
    if (!catalogue.start())
        return 2;
    catalogue.set_route(QStringLiteral("/manifest.json"),
        Route::ok(QByteArrayLiteral(R"({"installer_version": ["2.0.7"], "projects": []})")));
    const QUrl manifest = catalogue.url(QStringLiteral("/manifest.json"));
    double ours = 1e9;
    double bare = 1e9;
    for (int round = 0; round < 5; ++round) {
        const double o = start_to_visible(QStringLiteral("--wizard"), manifest);
        const double b = start_to_visible(QStringLiteral("--bare"), manifest);
        if (o < 0 || b < 0)
            return 1;
        ours = std::min(ours, o);
        bare = std::min(bare, b);
    }

    std::printf(
        "longest GUI-thread stall (a %d ms timer's worst lateness)\n", StallProbe::INTERVAL_MS);
    std::printf("  installing %lld MiB through the installation page: %.1f ms (run %.2f s)\n",
        size / MIB, install_ms, install_s);
    std::printf("  typing a path over 40000 folders into the path page: %.1f ms\n", typing_ms);
    std::printf("  putting a %lld MiB backup back after \"Abort installation\": %.1f ms\n",
        size / MIB, restore_ms);
    std::printf("  Next on the build page, each run-state check taking %d ms: %.1f ms\n", CHECK_MS,
        next_ms);
    std::printf("start to visible window, best of 5 fresh processes: wizard %.0f ms, bare "
                "QWizard %.0f ms, %.0f ms above\n",
        ours, bare, ours - bare);
    std::printf("RESULT\tGUI stall, %lld MiB install (ms)\t%.1f\t-\t-\t-\tunder 50\n", size / MIB,
        install_ms);
    std::printf(
        "RESULT\tGUI stall, typing over 40000 folders (ms)\t%.1f\t-\t-\t-\tunder 50\n", typing_ms);
    std::printf(
        "RESULT\tGUI stall, %lld MiB backup put back after Abort (ms)\t%.1f\t-\t-\t-\tunder "
        "50\n",
        size / MIB, restore_ms);
    std::printf("RESULT\tGUI stall, Next with a %d ms run-state check (ms)\t%.1f\t-\t-\t-\tunder "
                "50\n",
        CHECK_MS, next_ms);
    std::printf("RESULT\tstart to visible wizard (ms)\t%.0f\tbare QWizard\t%.0f\t+%.0f ms\tunder "
                "+300 ms\n",
        ours, bare, ours - bare);
    return install_ms < 0 || typing_ms < 0 || restore_ms < 0 || next_ms < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 2 && args[1] == QStringLiteral("--wizard"))
        return child_wizard(false);
    if (args.size() == 2 && args[1] == QStringLiteral("--bare"))
        return child_wizard(true);
    return orchestrate();
}

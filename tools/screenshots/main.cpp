// Puts the wizard into the states worth looking at and takes a screenshot of the X screen in
// each, with imagemagick's `import -window root`.
#include "core/catalogue/manifest.h"
#include "core/run_log.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/build_select_page.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"

#include "support/asar_archive.h"
#include "support/children.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace jov;
using namespace jov::test;

namespace {

// Drives real wizard windows through prepared states and stores one PNG for each. pages() uses a
// loopback server and a fake launcher folder to reach success, failure, a running download, the
// path checks and keyboard focus; scaled() shows three pages with fixed manifest data. Both fill
// the wizard's state first, then show it, wait for it to settle and call snap(), which writes into
// the folder held here. main() sets that folder before either runs. There is no app.exec(): events
// are handled only while one of the waits or a modal dialog runs its own loop.
QString g_out;

// Runs a nested event loop instead of sleeping, so that painting, timers and network traffic go on
// during the wait.
void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests the condition before the first wait, so a state already reached costs no time. The limit
// counts the nominal 20 ms steps, not a clock: with 20000 it gives up once the count reaches
// 20020. The callers here ignore the result, so after a timeout the picture shows whatever state
// was reached.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000)
{
    for (int waited = 0; !done(); waited += 20) {
        if (waited > timeout_ms)
            return false;
        wait_ms(20);
    }
    return true;
}

void snap(const QString& name)
{
    wait_ms(250); // painted and settled
    const QString file = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    // Blocks until import has ended. No events are handled meanwhile, so the window cannot change
    // while it is being captured.
    QProcess::execute(
        QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), file });
    std::printf("%s\n", qPrintable(file));
}

// Builds catalogue data with the awkward cases a page has to show: a long address without blanks,
// empty notes, markup inside an id and a test project beside a pinned one. Against launcher 2.1.0,
// which scaled() reports, build 2.3.1 lists that very version, 2.3.0 lists 2.1.5, 2.2.0 lists
// 3.0.0 and the beta build lists none.
Json manifest()
{
    auto version = [](const char* v, const char* notes, Json compatible = Json::array()) {
        return Json { { "active", true }, { "mod_version", v },
            { "compatible_rsi_versions", std::move(compatible) },
            { "download_url", std::string("http://127.0.0.1:9/") + v + ".asar" },
            { "notes", notes } };
    };
    return Json {
        { "installer_version", { "2.0.7" } },
        { "projects",
            { { { "id", "jov-stable" }, { "name", "JOV Launcher Mod" }, { "pinned", true },
                  { "project_active", true },
                  { "versions",
                      { version("2.3.1",
                            "Faster start-up. See https://example.invalid/releases/2.3.1/"
                            "notes-with-a-very-long-address-that-has-no-blanks-at-all",
                            Json { "2.1.0" }),
                          version("2.3.0", "", Json { "2.1.5" }),
                          version("2.2.0", "", Json { "3.0.0" }) } } },
                { { "id", "<b>beta</b>" }, { "name", "JOV Beta" }, { "test", true },
                    { "project_active", true }, { "versions", { version("2.4.0", "") } } } } },
    };
}

// Each block has its own wizard, hidden before the next one is shown, because a picture of the
// root window takes in everything on the screen. The server and the fake launcher folder are
// shared and outlive all of them.
void pages()
{
    LoopbackServer server;
    server.start();
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("Games/RSI Launcher"));
    // Points APPDATA for this process into the fake folder, before the first wizard exists, so
    // that whatever looks it up does not land in the user's own profile.
    qputenv("APPDATA", QFile::encodeName(dir.path(QStringLiteral("appdata"))));
    // A log file of this run, so that the failure page offers to open it.
    RunLog::instance().open_in_folder(dir.path(QStringLiteral("logs")));

    { // the finish page after success, with its check box
        InstallerWizard w;
        w.state().set_asar_path(install.asar);
        w.state().set_install_success(true);
        w.state().set_install_message(QStringLiteral("Installation complete."));
        // QWizard enters its start page when first shown, so the state and the start id have to be
        // set before show().
        w.setStartId(FINISH_PAGE_ID);
        fit_window_to_screen(&w);
        w.move(20, 20);
        w.show();
        snap(QStringLiteral("finish_done"));
        w.hide();
    }

    { // the finish page after a failure
        server.set_route(QStringLiteral("/missing.asar"), Route::status_only(404));
        InstallerWizard w;
        w.state().set_asar_path(install.asar);
        w.state().set_download_url(server.url(QStringLiteral("/missing.asar")).toString());
        w.state().set_build_id(QStringLiteral("jov-stable:2.3.1"));
        w.setStartId(INSTALL_PAGE_ID);
        fit_window_to_screen(&w);
        w.move(20, 20);
        w.show();
        auto* page = qobject_cast<InstallPage*>(w.page(INSTALL_PAGE_ID));
        // No button is pressed here: the page is expected to fetch the 404 route by itself and to
        // count as complete once that has failed.
        wait_until([page] { return page->isComplete(); });
        snap(QStringLiteral("install_failed_log"));
        // Goes on from the failed page, so the finish page shows the result of a real run, unlike
        // the block above, which sets the result by hand.
        w.next();
        snap(QStringLiteral("finish_failed"));
        w.hide();
    }
    { // the stop question during a download
        Route slow = Route::ok(archive_body(4 << 20));
        // Pauses the reply at 1 << 20 = 1048576, a quarter of the 4 << 20 = 4194304 asked of
        // archive_body, so that the download is still under way when the question appears.
        // release() below lets it go on.
        slow.pause_at = 1 << 20;
        server.set_route(QStringLiteral("/slow.asar"), slow);
        InstallerWizard w;
        w.state().set_asar_path(install.asar);
        w.state().set_download_url(server.url(QStringLiteral("/slow.asar")).toString());
        w.setStartId(INSTALL_PAGE_ID);
        fit_window_to_screen(&w);
        w.move(20, 20);
        w.show();
        wait_ms(1500);
        // Has to be scheduled before reject(), which does not return while its question is open.
        // The timer fires inside the question's own event loop, takes the picture and answers No,
        // which lets reject() return and keeps the download going.
        QTimer::singleShot(500, qApp, [] {
            snap(QStringLiteral("cancel_question"));
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::No)->click();
        });
        w.reject();
        // Only after the answer, or the download could end behind the open question. The wait that
        // follows lets it finish before the wizard is destroyed.
        server.release();
        auto* page = qobject_cast<InstallPage*>(w.page(INSTALL_PAGE_ID));
        wait_until([page] { return page->isComplete(); });
        w.hide();
    }
    { // the path page's reasons
        dir.folder(QStringLiteral("Empty"));
        dir.file(QStringLiteral("Broken/RSI Launcher.exe"), FAKE_EXE_CONTENT);
        dir.folder(QStringLiteral("Tree/a/b"));
        InstallerWizard w;
        w.setStartId(PATH_PAGE_ID);
        fit_window_to_screen(&w);
        w.move(20, 20);
        w.show();
        auto* page = qobject_cast<PathPage*>(w.page(PATH_PAGE_ID));
        // Each name is paired with a folder for one answer of the page. "RSI Launcer" is misspelt
        // on purpose and does not exist, Tree holds only empty folders, and Games is the parent of
        // the launcher installed above.
        const std::pair<const char*, QString> cases[] = {
            { "path_missing", dir.path(QStringLiteral("Games/RSI Launcer")) },
            { "path_no_exe", dir.path(QStringLiteral("Empty")) },
            { "path_no_asar", dir.path(QStringLiteral("Broken")) },
            { "path_nothing_nearby", dir.path(QStringLiteral("Tree")) },
            { "path_found", dir.path(QStringLiteral("Games")) },
        };
        for (const auto& [name, path] : cases) {
            child<QLineEdit>(page, "path_edit")->setText(QDir::toNativeSeparators(path));
            // Both conditions are needed: a changed path is checked only after the timer has run,
            // and a search may still be going on after that.
            wait_until(
                [page] { return !page->recheck_timer()->isActive() && !page->is_searching(); });
            snap(QString::fromLatin1(name));
        }
        w.hide();
    }
    { // the build list entered by keyboard
        InstallerWizard w;
        w.state().set_cached_manifest(manifest());
        w.state().set_asar_path(install.asar);
        w.setStartId(BUILD_SELECT_PAGE_ID);
        fit_window_to_screen(&w);
        w.move(20, 20);
        w.show();
        w.activateWindow();
        auto* page = qobject_cast<BuildSelectPage*>(w.page(BUILD_SELECT_PAGE_ID));
        // Styles may draw the focus frame only when focus came from the keyboard, so the Tab
        // reason is passed rather than the default one.
        child<QLineEdit>(page, "token_edit")->setFocus(Qt::TabFocusReason);
        snap(QStringLiteral("build_token_focus"));
        child<QListWidget>(page, "list")->setFocus(Qt::TabFocusReason);
        snap(QStringLiteral("build_list_focus"));
        w.button(QWizard::NextButton)->setFocus(Qt::TabFocusReason);
        snap(QStringLiteral("build_next_focus"));
        w.hide();
    }
}

// Takes one picture per page, each from a fresh wizard that starts directly on that page. The
// scale is not set here: it comes from QT_SCALE_FACTOR, which Qt reads when the application object
// is created, so the caller must set it beforehand.
void scaled()
{
    FakeLauncherDir dir;
    const FakeInstall install = dir.install(QStringLiteral("Games/RSI Launcher"));
    for (const int id : { int(PATH_PAGE_ID), int(BUILD_SELECT_PAGE_ID), int(INSTALL_PAGE_ID) }) {
        InstallerWizard w;
        // The fake launcher has no version resource: it reads as 2.1.0 here, so that the
        // list shows every kind of compatibility.
        qobject_cast<BuildSelectPage*>(w.page(BUILD_SELECT_PAGE_ID))->file_version_reader
            = [](const QString&) { return std::optional<QString>(QStringLiteral("2.1.0")); };
        w.state().set_cached_manifest(manifest());
        w.state().set_asar_path(install.asar);
        w.state().set_download_url(QStringLiteral("http://127.0.0.1:9/missing.asar"));
        w.setStartId(id);
        // Sized on the welcome page's terms, as start-up does, then shown on the page.
        fit_window_to_screen(&w);
        w.show();
        if (id == BUILD_SELECT_PAGE_ID) {
            auto* page = qobject_cast<BuildSelectPage*>(w.page(id));
            child<QListWidget>(page, "list")->setCurrentRow(1);
        }
        if (id == INSTALL_PAGE_ID) {
            auto* page = qobject_cast<InstallPage*>(w.page(id));
            // No server is started in this function, so the download is expected to fail, and the
            // page is captured in that final state.
            wait_until([page] { return page->isComplete(); });
        }
        snap(QStringLiteral("scaled_150_page%1").arg(id));
        // Sizes are in logical pixels: at a factor of 1.5, a width of 800 covers 1200 pixels of
        // the screen.
        std::printf("window %dx%d logical at %s\n", w.width(), w.height(),
            qgetenv("QT_SCALE_FACTOR").constData());
        w.hide();
    }
}

} // namespace

// Takes the output folder and a mode: "scaled" runs scaled(), any other word runs pages(), and
// with fewer than two arguments it returns 2. Dark mode is forced before any window exists, so all
// the pictures share it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    force_dark_mode(app);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    g_out = args[1];
    QDir().mkpath(g_out);
    if (args[2] == QStringLiteral("scaled"))
        scaled();
    else
        pages();
    return 0;
}

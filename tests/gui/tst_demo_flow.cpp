// The demo a newcomer runs, end to end: the demo content made by tools/demo/make_demo.py,
// served by the development catalogue service, installed through the real wizard into a copy of
// the demo launcher folder.
#include "core/launcher/process_check.h"
#include "core/wizard_state.h"
#include "gui/build_select_page.h"
#include "gui/finish_page.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "gui/startup.h"
#include "support/children.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace jov;
using namespace jov::test;

namespace {
// A file that cannot be opened reads as an empty array, just like an empty file, so callers that
// need the difference have to check existence themselves.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestDemoFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void demo_build_installs();

private:
    // Declared before the server process: members are destroyed in reverse order, so the process
    // object goes before the folder it serves is removed.
    QTemporaryDir _dir;
    QProcess _server;
    QString _catalogue;
    QString _launcher;
};

void TestDemoFlow::initTestCase()
{
#ifdef Q_OS_WIN
    // The Windows build's own full run against the demo catalogue is windows_app_full_install.
    QSKIP("the demo's catalogue server and script are tools of the build machine, not built "
          "for Windows");
#endif
    const QString source = qEnvironmentVariable("JOV_TEST_SOURCE_DIR");
    const QString binary = qEnvironmentVariable("JOV_TEST_BINARY_DIR");
    _catalogue = _dir.filePath(QStringLiteral("catalogue"));
    _launcher = _dir.filePath(QStringLiteral("RSI Launcher"));
    QVERIFY(QDir().mkpath(_catalogue));
    // The order is forced by the port. The server starts on a still empty catalogue folder and
    // writes its port to this file; only then is the base address known that make_demo.py needs to
    // fill the catalogue.
    const QString port_file = _dir.filePath(QStringLiteral("port"));
    _server.start(binary + QStringLiteral("/tools/devserver/jov_devserver"),
        { QStringLiteral("--root"), _catalogue, QStringLiteral("--port-file"), port_file });
    QVERIFY2(_server.waitForStarted(60000), qPrintable(_server.errorString()));
    // A started process does not yet have its port written, so the test waits for content in the
    // file rather than for the process alone.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(port_file).size() > 0, 10000);
    const QString base
        = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(read_all(port_file));

    QProcess make;
    make.start(QStringLiteral("python3"),
        { source + QStringLiteral("/tools/demo/make_demo.py"), QStringLiteral("--base"), base,
            QStringLiteral("--catalogue"), _catalogue, QStringLiteral("--launcher"), _launcher });
    QVERIFY(make.waitForFinished(30000));
    QCOMPARE(make.exitCode(), 0);

    // Both variables are set before the test method builds its wizard, so the run uses the demo
    // catalogue and an APPDATA folder inside the temporary folder instead of the user's own.
    qputenv("JOV_MANIFEST_URL", (base + QStringLiteral("/v2/content/manifest.json")).toUtf8());
    qputenv("APPDATA", _dir.filePath(QStringLiteral("appdata")).toUtf8());
    // Reports every process as not running, so a real launcher on the machine cannot hold up the
    // install step.
    set_process_running_override([](const QString&) { return false; });
}

void TestDemoFlow::cleanupTestCase()
{
    // Killing only requests the end; the wait gives the process up to five seconds to be gone
    // before its working folder is removed with the test object.
    _server.kill();
    _server.waitForFinished(5000);
}

void TestDemoFlow::demo_build_installs()
{
    InstallerWizard w;
    // Without a resume argument there is nothing to continue, so the result is false and the
    // wizard begins at its ordinary first page.
    QVERIFY(!prepare_wizard_start(w, {}));
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.testAttribute(Qt::WA_DontShowOnScreen), 10000); // version accepted
    w.next();
    auto* path_page = qobject_cast<PathPage*>(w.currentPage());
    child<QLineEdit>(path_page, "path_edit")->setText(_launcher);
    QTRY_VERIFY_WITH_TIMEOUT(path_page->isComplete(), 5000);
    w.next();

    auto* build_page = qobject_cast<BuildSelectPage*>(w.currentPage());
    QTRY_VERIFY(!build_page->builds().isEmpty());
    QStringList listed;
    // Joins identifier and tag text, so one comparison covers order, selection and tags. A build
    // with tags gives "jov-stable:2.3.1=PINNED", one without gives "jov-classic:1.8.2=" with
    // nothing after the sign.
    for (const Build& b : build_page->builds())
        listed << b.build_id() + QLatin1Char('=') + BuildSelectPage::_make_tags_text(b);
    // Hidden and inactive projects and the inactive version are not offered.
    QCOMPARE(listed,
        (QStringList { QStringLiteral("jov-stable:2.3.1=PINNED"),
            QStringLiteral("jov-stable:2.3.0=PINNED"), QStringLiteral("jov-beta:2.4.0=TEST"),
            QStringLiteral("jov-classic:1.8.2="), QStringLiteral("jov-classic:1.8.1=") }));
    // Finds the row by the identifier stored in the item's user data, not by its visible text or a
    // fixed position; -1 remains if the build is not listed, and the check below then stops the
    // test.
    int row = -1;
    for (int i = 0; i < child<QListWidget>(build_page, "list")->count(); ++i)
        if (child<QListWidget>(build_page, "list")->item(i)->data(Qt::UserRole).toString()
            == QLatin1String("jov-stable:2.3.1"))
            row = i;
    QVERIFY(row >= 0);
    child<QListWidget>(build_page, "list")->setCurrentRow(row);
    QVERIFY(build_page->isComplete());
    w.next();

    // Next goes on once it is known that the launcher is closed.
    QTRY_COMPARE_WITH_TIMEOUT(w.currentId(), int(INSTALL_PAGE_ID), 10000);
    auto* install_page = qobject_cast<InstallPage*>(w.currentPage());
    QTRY_VERIFY_WITH_TIMEOUT(install_page->isComplete(), 20000);
    QCOMPARE(w.state().install_success(), true);
    const QString resources = _launcher + QStringLiteral("/resources");
    QCOMPARE(read_all(resources + QStringLiteral("/app.asar")),
        read_all(_catalogue + QStringLiteral("/builds/jov-stable-2.3.1.asar")));
    QCOMPARE(read_all(resources + QStringLiteral("/jov-updater.exe")),
        read_all(_catalogue + QStringLiteral("/updater/jov-updater.exe")));
    QCOMPARE(QDir(resources + QStringLiteral("/jov_backups"))
                 .entryList({ QStringLiteral("rsi.launcher.backup.*") }, QDir::Files)
                 .size(),
        1);
    w.next();
    // With the box cleared, accept() closes the wizard without trying to start the launcher from
    // the demo folder.
    child<QCheckBox>(qobject_cast<FinishPage*>(w.currentPage()), "start_checkbox")
        ->setChecked(false);
    w.accept();
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(TestDemoFlow)
#include "tst_demo_flow.moc"

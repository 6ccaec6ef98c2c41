// The finish page after a failure hands over the run's log: copied, or opened as its file.
#include "core/run_log.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/finish_page.h"
#include "support/children.h"
#include "support/modal.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace jov;
using namespace jov::test;

class TestFinishPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { force_dark_mode(*qApp); }
    void cleanup();
    void log_offered_after_failure_data();
    void log_offered_after_failure();
};

// The run log is one object for the whole process, so each data row must close and empty it, or
// lines and the file of one row would show up in the next.
void TestFinishPage::cleanup()
{
    RunLog::instance().close();
    RunLog::instance().reset();
}

void TestFinishPage::log_offered_after_failure_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("with_file"); // the run's log file could be made
    QTest::newRow("failed, with a log file") << false << true;
    QTest::newRow("failed, no log file") << false << false;
    QTest::newRow("installed") << true << true;
}

void TestFinishPage::log_offered_after_failure()
{
    QFETCH(bool, success);
    QFETCH(bool, with_file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (with_file)
        QVERIFY(RunLog::instance().open_in_folder(dir.path()));
    // Written in every row, with or without a file: the copy check below expects these lines even
    // when no log file was opened, so the log must hold them in memory too.
    run_log(QStringLiteral("Starting download"));
    run_log(QStringLiteral("Cause: the server answered 404 Not Found"));

    WizardState state;
    state.set_install_success(success);
    state.set_install_message(success ? QStringLiteral("Installation complete.")
                                      : QStringLiteral("Installation failed: download error."));
    FinishPage page(state);
    QList<QUrl> opened;
    // Replaces the page's way of opening an address, so the test records what would be opened and
    // no desktop program starts. Returning true reports success to the page.
    page.url_opener = [&opened](const QUrl& url) {
        opened << url;
        return true;
    };
    page.initializePage();
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // Copying needs only a failure, while opening and the note about the path also need a file.
    // For "failed, no log file" the copy button shows and the other two stay hidden.
    QCOMPARE(child<QPushButton>(&page, "copy_log_btn")->isVisible(), !success);
    QCOMPARE(child<QPushButton>(&page, "open_log_btn")->isVisible(), !success && with_file);
    QCOMPARE(child<QLabel>(&page, "log_note")->isVisible(), !success && with_file);
    if (success)
        return;
    if (with_file)
        QVERIFY(child<QLabel>(&page, "log_note")
                    ->text()
                    .contains(QDir::toNativeSeparators(RunLog::instance().path())));

    SeenBox seen;
    // The answer has to be arranged before the click, because the click returns only after the
    // confirmation box is closed; that is why the count can be compared at once afterwards.
    accept_modal_boxes(&page, &seen);
    QTest::mouseClick(child<QPushButton>(&page, "copy_log_btn"), Qt::LeftButton);
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.text, QStringLiteral("Log has been copied to the clipboard."));
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.contains(QStringLiteral("Cause: the server answered 404 Not Found")));
    // The result line of this page is in it too.
    QVERIFY(copied.contains(QStringLiteral("Installation failed: download error.")));

    if (with_file) {
        QTest::mouseClick(child<QPushButton>(&page, "open_log_btn"), Qt::LeftButton);
        // Comparing the whole list shows that one click opens one address, and that copying before
        // it opened none.
        QCOMPARE(opened, QList<QUrl> { QUrl::fromLocalFile(RunLog::instance().path()) });
    }
}

QTEST_MAIN(TestFinishPage)
#include "tst_finish_page.moc"

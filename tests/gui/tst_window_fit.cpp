// The window fits the screen it shows on: at 150 % the designed 800 x 550 becomes 1200 x 825
// device pixels, taller than an 800-pixel screen; it then shrinks, and every page still lays
// out within it with its buttons on the screen.
#include "core/catalogue/manifest.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/installer_wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QtTest>

using namespace jov;

class TestWindowFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { force_dark_mode(*qApp); }
    void fitted_size_data();
    void fitted_size();
    void every_page_fits_a_small_screen_data();
    void every_page_fits_a_small_screen();
};

void TestWindowFit::fitted_size_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("large screen: the designed size")
        << QRect(0, 0, 1920, 1040) << QSize() << QSize(800, 550);
    QTest::newRow("1280 x 800 at 150 %: 853 x 533 logical, minus a task bar")
        << QRect(0, 0, 853, 507) << QSize() << QSize(800, 467);
    QTest::newRow("narrow screen") << QRect(0, 0, 700, 900) << QSize() << QSize(680, 550);
    QTest::newRow("never below what the pages need")
        << QRect(0, 0, 400, 300) << QSize(500, 420) << QSize(500, 420);
    QTest::newRow("no screen known") << QRect() << QSize() << QSize(800, 550);
}

void TestWindowFit::fitted_size()
{
    QFETCH(QRect, available);
    QFETCH(QSize, minimum);
    QFETCH(QSize, expected);
    QCOMPARE(fitted_window_size(available, minimum), expected);
}

void TestWindowFit::every_page_fits_a_small_screen_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("path") << int(PATH_PAGE_ID);
    QTest::newRow("builds") << int(BUILD_SELECT_PAGE_ID);
    QTest::newRow("finish") << int(FINISH_PAGE_ID);
}

void TestWindowFit::every_page_fits_a_small_screen()
{
    QFETCH(int, page);
    // The available area of a 1280 x 800 screen at 150 %, with a task bar.
    const QRect screen(0, 0, 853, 507);
    InstallerWizard w;
    w.state().set_cached_manifest(Json::object());
    w.setStartId(page);
    w.show();
    const QSize fitted = fitted_window_size(screen, w.minimumSizeHint());
    QVERIFY2(fitted.height() <= screen.height() && fitted.width() <= screen.width(),
        qPrintable(QStringLiteral("%1x%2").arg(fitted.width()).arg(fitted.height())));
    w.setFixedSize(fitted);
    QCoreApplication::processEvents();
    // Every button of the wizard lies inside the window.
    for (const auto which : { QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton }) {
        QAbstractButton* b = w.button(which);
        if (!b->isVisible())
            continue;
        const QRect at(b->mapTo(&w, QPoint(0, 0)), b->size());
        QVERIFY2(w.rect().contains(at), qPrintable(b->text()));
    }
    w.reject();
}

QTEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"

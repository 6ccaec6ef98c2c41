// The window fits the screen it shows on: at 150 % the designed 800 x 550 becomes 1200 x 825
// device pixels, taller than an 800-pixel screen; it then shrinks, and every page still lays
// out within it with its buttons on the screen.
#include "core/catalogue/manifest.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/build_select_page.h"
#include "gui/installer_wizard.h"
#include "support/modal.h"
#include "support/wizard_pages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QtTest>

using namespace jov;
using namespace jov::test;

class TestWindowFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { force_dark_mode(*qApp); }
    void fitted_size_data();
    void fitted_size();
    void every_page_fits_a_small_screen_data();
    void every_page_fits_a_small_screen();
    void buttons_keep_their_size_at_150_percent_data();
    void buttons_keep_their_size_at_150_percent();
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

void TestWindowFit::buttons_keep_their_size_at_150_percent_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("page");
    // The logical area at 150 % above a task bar of 40 logical pixels.
    const QRect small(0, 0, 1024 * 2 / 3, 768 * 2 / 3 - 40);
    const QRect wide(0, 0, 1366 * 2 / 3, 768 * 2 / 3 - 40);
    for (const auto& [name, screen] : { std::pair { "1024x768", small }, { "1366x768", wide } }) {
        QTest::addRow("%s, builds", name) << screen << int(BUILD_SELECT_PAGE_ID);
        QTest::addRow("%s, installation", name) << screen << int(INSTALL_PAGE_ID);
        QTest::addRow("%s, path", name) << screen << int(PATH_PAGE_ID);
    }
}

void TestWindowFit::buttons_keep_their_size_at_150_percent()
{
    QFETCH(QRect, available);
    QFETCH(int, page);
    QCOMPARE(qApp->devicePixelRatio(), 1.5);
    InstallerWizard w;
    // A long list and long notes: the page content must give way, not the buttons.
    Json versions = Json::array();
    for (int i = 0; i < 30; ++i)
        versions.push_back({ { "active", true }, { "mod_version", "2." + std::to_string(i) },
            { "compatible_rsi_versions", Json::array() },
            { "notes", std::string(400, 'n') + " end" },
            { "download_url", "http://127.0.0.1:9/x.asar" } });
    w.state().set_cached_manifest(Json { { "installer_version", { "2.0.7" } },
        { "projects",
            { { { "id", "p" }, { "name", "Project" }, { "project_active", true },
                { "versions", versions } } } } });
    // The installation page finds no launcher here and says so; nothing is written.
    SeenBox seen;
    answer_modal_boxes(
        &w, &seen,
        [](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == u"RSI Launcher is closed") {
                    b->click();
                    return;
                }
            }
            box->accept();
        },
        3);
    w.setStartId(page);
    // Sized before it is shown, as start-up does on the welcome page.
    const QSize fitted = fitted_window_size(available, w.minimumSizeHint());
    w.setFixedSize(fitted);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Every page must fit in the size start-up chose, whichever page is current.
    QVERIFY2(w.minimumSizeHint().height() <= available.height() - WINDOW_FRAME_ALLOWANCE,
        qPrintable(QStringLiteral("needs %1 of %2")
                       .arg(w.minimumSizeHint().height())
                       .arg(available.height() - WINDOW_FRAME_ALLOWANCE)));
    QVERIFY(fitted.width() <= available.width() && fitted.height() <= available.height());
    if (page == BUILD_SELECT_PAGE_ID) {
        auto* p = qobject_cast<BuildSelectPage*>(w.currentPage());
        QVERIFY(select_build(p, QStringLiteral("p:2.0")));
    }
    QCoreApplication::processEvents();
    int shown = 0;
    for (const auto which : { QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton,
             QWizard::FinishButton }) {
        QAbstractButton* b = w.button(which);
        if (!b->isVisible())
            continue;
        ++shown;
        const QRect at(b->mapTo(&w, QPoint(0, 0)), b->size());
        QVERIFY2(w.rect().contains(at), qPrintable(b->text()));
        QVERIFY2(b->width() >= b->sizeHint().width() && b->height() >= b->sizeHint().height(),
            qPrintable(QStringLiteral("%1: %2x%3, wants %4x%5")
                           .arg(b->text())
                           .arg(b->width())
                           .arg(b->height())
                           .arg(b->sizeHint().width())
                           .arg(b->sizeHint().height())));
    }
    QVERIFY(shown >= 3);
    // And so do the page's own buttons.
    for (QPushButton* b : w.currentPage()->findChildren<QPushButton*>()) {
        if (!b->isVisible())
            continue;
        QVERIFY2(b->height() >= b->sizeHint().height(), qPrintable(b->text()));
        QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
    }
    w.hide();
}

int main(int argc, char** argv)
{
    // What a 150 % display does to every widget; the sizes below are logical pixels.
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    TestWindowFit test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_fit.moc"

// Reachable and readable by everyone: every control a keyboard reaches has a name a screen
// reader can say, the compatibility is said in words and not by colour alone, every control's
// edge stands out from the dark page, and Escape asks before it closes where Cancel refreshes.
#include "core/catalogue/manifest.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/build_row_widget.h"
#include "gui/build_select_page.h"
#include "gui/finish_page.h"
#include "gui/installer_wizard.h"
#include "gui/path_page.h"
#include "support/children.h"
#include "support/modal.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>

using namespace jov;
using namespace jov::test;

namespace {

// WCAG 2 relative luminance and contrast ratio.
double channel(int value)
{
    // Undoes the sRGB transfer curve for one 0 to 255 channel: 0 gives 0.0 and 255 gives 1.0. The
    // luminance weights apply to linear light, so they must not be used on the raw channel values.
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Symmetric in its arguments, since the lighter colour is put on top. Equal colours give 1, and
// black against white gives (1 + 0.05) / (0 + 0.05) = 21, the highest value possible.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The best contrast against `page` among the pixels of a two-pixel band inward from the middle
// of one side of `r`: that is where an edge is drawn, whatever its anti-aliasing.
double side_contrast(const QImage& image, const QRect& r, int side, const QColor& page)
{
    // 1.0 is the lowest ratio there is, so a side whose two pixels both have the page's colour
    // reports exactly "no edge".
    double best = 1.0;
    for (int in = 0; in < 2; ++in) {
        QPoint p;
        switch (side) {
        case 0:
            p = QPoint(r.left() + in, r.center().y());
            break;
        case 1:
            // QRect::right() is left + width - 1, the last column inside the rectangle, so
            // stepping inward by 0 and 1 stays on the control. The same holds for bottom() below.
            p = QPoint(r.right() - in, r.center().y());
            break;
        case 2:
            p = QPoint(r.center().x(), r.top() + in);
            break;
        default:
            p = QPoint(r.center().x(), r.bottom() - in);
            break;
        }
        best = std::max(best, contrast(image.pixelColor(p), page));
    }
    return best;
}

// The weakest of the four sides.
double edge_contrast(const QImage& image, const QRect& r, const QColor& page)
{
    // Starts above the largest possible ratio of 21, so the first side replaces it. The minimum is
    // taken because an edge lacking on one side must not be made up for by the other three.
    double weakest = 100.0;
    for (int side = 0; side < 4; ++side)
        weakest = std::min(weakest, side_contrast(image, r, side, page));
    return weakest;
}

// One active project with two builds, which is the number the build page check counts later. The
// addresses point at the local machine, so nothing here can reach a real download.
Json sample_manifest()
{
    auto version = [](const char* v, Json compatible) {
        return Json { { "active", true }, { "mod_version", v },
            { "compatible_rsi_versions", std::move(compatible) },
            { "download_url", std::string("http://127.0.0.1:9/") + v + ".asar" } };
    };
    return Json { { "installer_version", { "2.0.7" } },
        { "projects",
            { { { "id", "jov-stable" }, { "name", "JOV Launcher Mod" }, { "project_active", true },
                { "versions",
                    { version("2.3.1", { "2.1.0" }), version("2.2.0", { "3.0.0" }) } } } } } };
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void every_control_has_a_name_data();
    void every_control_has_a_name();
    void check_box_edge_stands_out_data();
    void check_box_edge_stands_out();
    void field_and_button_edges_stand_out_data();
    void field_and_button_edges_stand_out();
    void escape_on_build_page_asks_data();
    void escape_on_build_page_asks();
};

void TestAccessibility::initTestCase()
{
    force_dark_mode(*qApp);
    // Nothing here may reach a real catalogue.
    qputenv("JOV_MANIFEST_URL", QByteArrayLiteral("http://127.0.0.1:9/manifest.json"));
}

void TestAccessibility::cleanup()
{
    // A window left open by one test could take the focus or the box answers of the next, so each
    // test has to end with every top-level window hidden, at the latest after two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(std::ranges::none_of(QApplication::topLevelWidgets(),
                                 [](QWidget* w) { return w->isVisible(); }),
        2000);
}

void TestAccessibility::every_control_has_a_name_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("welcome") << int(WELCOME_PAGE_ID);
    QTest::newRow("path") << int(PATH_PAGE_ID);
    QTest::newRow("builds") << int(BUILD_SELECT_PAGE_ID);
    QTest::newRow("installation") << int(INSTALL_PAGE_ID);
    QTest::newRow("finish after a failure") << int(FINISH_PAGE_ID);
}

// Opens the wizard directly on one page, walks every widget the Tab key can reach there and
// collects those whose accessible name is blank. They are gathered and reported together, so one
// run lists all the controls that need a name.
void TestAccessibility::every_control_has_a_name()
{
    QFETCH(int, page);
    InstallerWizard w;
    // The state is filled before the wizard is shown, because the start page is entered then and
    // reads it. The launcher path leads nowhere on purpose, and the failed result gives the finish
    // page a failure to show.
    w.state().set_cached_manifest(sample_manifest());
    w.state().set_asar_path(QDir(QDir::tempPath()).filePath(QStringLiteral("no-such/app.asar")));
    w.state().set_install_success(false);
    w.state().set_install_message(QStringLiteral("Installation failed: the download broke off."));
    // The welcome page's check finds no catalogue, the installation page no launcher: their
    // boxes are answered so that the pages stay as they are.
    SeenBox seen;
    // Armed before show(), since a box may open as soon as the page is entered, and a modal box
    // would then hold up the test. Boxes without one of the two named buttons are accepted.
    answer_modal_boxes(
        &w, &seen,
        [](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == u"RSI Launcher is closed" || b->text() == u"OK") {
                    b->click();
                    return;
                }
            }
            box->accept();
        },
        3);
    w.setStartId(page);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QStringList nameless;
    int walked = 0;
    for (QWidget* c : w.findChildren<QWidget*>()) {
        // Leaves out widgets of other top-level windows, those on pages not shown, and those
        // focusable by click alone. The focus policy is a set of bits, so it is tested with & and
        // not compared.
        if (c->window() != &w || !c->isVisibleTo(&w) || !(c->focusPolicy() & Qt::TabFocus))
            continue;
        ++walked;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c);
        QVERIFY(iface);
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            nameless << QStringLiteral("%1 '%2'").arg(
                QString::fromLatin1(c->metaObject()->className()), c->objectName());
    }
    // An empty walk would pass the check on names without having looked at anything; this lower
    // bound prevents that.
    QVERIFY(walked >= 2); // at least the wizard's own buttons
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(QStringLiteral(", "))));

    if (page == BUILD_SELECT_PAGE_ID) {
        // Each build says its compatibility in words: to the eye beside the dot, to a screen
        // reader in the row's name, and the dot itself has a description.
        auto* p = qobject_cast<BuildSelectPage*>(w.currentPage());
        QAccessibleInterface* list
            = QAccessible::queryAccessibleInterface(child<QListWidget>(p, "list"));
        QVERIFY(list);
        int builds = 0;
        for (int i = 0; i < child<QListWidget>(p, "list")->count(); ++i) {
            // Project header rows carry no build id under Qt::UserRole, so this skips them and
            // only builds are counted.
            if (!child<QListWidget>(p, "list")->item(i)->data(Qt::UserRole).isValid())
                continue;
            ++builds;
            auto* row = qobject_cast<BuildRowWidget*>(
                child<QListWidget>(p, "list")->itemWidget(child<QListWidget>(p, "list")->item(i)));
            QVERIFY(child<QLabel>(row, "right_label")->text().contains(QStringLiteral("compatib")));
            QVERIFY(child<QLabel>(row, "left_label")
                        ->accessibleDescription()
                        .contains(QStringLiteral("compatib")));
            QAccessibleInterface* cell = list->child(i);
            QVERIFY(cell);
            QVERIFY2(cell->text(QAccessible::Name).contains(QStringLiteral("compatib")),
                qPrintable(cell->text(QAccessible::Name)));
        }
        QCOMPARE(builds, 2);
    }
    if (page == FINISH_PAGE_ID) {
        auto* p = qobject_cast<FinishPage*>(w.currentPage());
        QVERIFY(child<QPushButton>(p, "copy_log_btn")->isVisibleTo(&w));
    }
    w.hide();
}

void TestAccessibility::check_box_edge_stands_out_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("focused");
    QTest::newRow("unticked") << false << false;
    QTest::newRow("ticked") << true << false;
    QTest::newRow("unticked, focused") << false << true;
    QTest::newRow("ticked, focused") << true << true;
}

void TestAccessibility::check_box_edge_stands_out()
{
    QFETCH(bool, ticked);
    QFETCH(bool, focused);
    // The page is used without a wizard here: it needs only a WizardState, which must outlive it
    // and is therefore declared first.
    WizardState state;
    FinishPage page(state);
    QCheckBox* box = child<QCheckBox>(&page, "start_checkbox");
    QCOMPARE(box->text(), QStringLiteral("Start RSI Launcher now"));
    box->setChecked(ticked);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The indicator as the style draws it, with the colours a check box gets, on the page.
    QStyleOptionButton opt;
    opt.initFrom(box);
    // initFrom() copies the live state of the widget, including focus and the mouse over it.
    // Replacing the state makes the drawing depend on the test row alone and not on where the
    // pointer or focus happens to be.
    opt.state = QStyle::State_Enabled | (ticked ? QStyle::State_On : QStyle::State_Off);
    if (focused)
        opt.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    const int iw = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, box);
    const int ih = box->style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, box);
    // Eight pixels of page colour surround the indicator, which is why the image is 16 larger each
    // way; a focus ring drawn a little outside the rectangle still lands on the image.
    opt.rect = QRect(8, 8, iw, ih);
    const QColor page_colour = page.palette().color(QPalette::Window);
    QImage image(iw + 16, ih + 16, QImage::Format_ARGB32);
    image.fill(page_colour);
    {
        // The block ends the painter before the image is read below.
        QPainter painter(&image);
        box->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &painter, box);
    }
    const double ratio = edge_contrast(image, opt.rect, page_colour);
    // 3:1 is the WCAG minimum for the parts of a control that are not text. The message gives the
    // measured ratio.
    QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio, 'f', 2)));
}

void TestAccessibility::field_and_button_edges_stand_out_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("focused");
    for (const char* which : { "button", "path field", "token field" }) {
        QTest::addRow("%s", which) << QString::fromLatin1(which) << false;
        QTest::addRow("%s, focused", which) << QString::fromLatin1(which) << true;
    }
    // A tab stop without an edge of its own: focused, it shows a ring.
    QTest::newRow("build details, focused") << QStringLiteral("build details") << true;
}

void TestAccessibility::field_and_button_edges_stand_out()
{
    QFETCH(QString, which);
    QFETCH(bool, focused);
    WizardState state;
    QWidget window;
    window.resize(500, 300);
    auto* layout = new QVBoxLayout(&window);
    QWidget* control = nullptr;
    if (which == u"button") {
        control = new QPushButton(QStringLiteral("Browse…"));
        layout->addWidget(control);
    } else if (which == u"path field") {
        auto* path_page = new PathPage(state);
        layout->addWidget(path_page);
        control = child<QLineEdit>(path_page, "path_edit");
    } else {
        auto* build_page = new BuildSelectPage(state);
        layout->addWidget(build_page);
        control = child<QLineEdit>(build_page, "token_edit");
        // The details area belongs to the same page as the token field, so this case starts as
        // that one does and then swaps the control for the scroll area, found by its accessible
        // name.
        if (which == u"build details") {
            const auto areas = build_page->findChildren<QScrollArea*>();
            const auto named = std::ranges::find_if(
                areas, [](QScrollArea* a) { return a->accessibleName() == u"Build details"; });
            QVERIFY(named != areas.end());
            control = *named;
            QVERIFY(control->focusPolicy() & Qt::TabFocus);
        }
    }
    // Something else has to be able to hold the focus: in the unfocused cases this button takes
    // it, so the control under test is certain to be drawn without it.
    auto* other = new QPushButton(QStringLiteral("Other"));
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only in the active window, so the window must be active before
    // the focus is set and checked.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    (focused ? control : static_cast<QWidget*>(other))->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(control->hasFocus(), focused);
    const QImage image = control->grab().toImage();
    const QColor page_colour = window.palette().color(QPalette::Window);
    // The rectangle comes from the grabbed image and not from the widget, so it is in image pixels
    // and also fits on a display with scaling.
    const double ratio = edge_contrast(image, image.rect(), page_colour);
    QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio, 'f', 2)));
}

void TestAccessibility::escape_on_build_page_asks_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no: stays") << false;
    QTest::newRow("yes: closes") << true;
}

void TestAccessibility::escape_on_build_page_asks()
{
    QFETCH(bool, yes);
    InstallerWizard w;
    w.state().set_cached_manifest(sample_manifest());
    w.setStartId(BUILD_SELECT_PAGE_ID);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* p = qobject_cast<BuildSelectPage*>(w.currentPage());
    // The test only means something while the Cancel button stands for Refresh: Escape must then
    // still lead to closing, by way of the question.
    QVERIFY(p && p->refresh_button_active());
    SeenBox seen;
    // The answer is armed before the key press because the box opens during it. The count can be
    // compared right after keyClick() without waiting, as the key press returns once the box is
    // closed.
    answer_modal_boxes(&w, &seen, [yes](QMessageBox* box) {
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    QTest::keyClick(child<QListWidget>(p, "list"), Qt::Key_Escape);
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.text, QStringLiteral("Close JOV Installer now?"));
    QCOMPARE(w.isVisible(), !yes);
    w.hide();
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"

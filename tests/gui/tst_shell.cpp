/*
 * Checks what surrounds the installer's pages: the bundled images, the platform and font defaults,
 * the dark look, the wizard's frame and the message boxes. Qt Test calls the private slots in the
 * order they are declared, with initTestCase() once at the start and cleanup() after each test or
 * data row. The dark look set at the start holds for the whole process, and the font, the style
 * sheet, the environment variable and the native box hook are process-wide too, so a test that
 * changes one affects those after it. The tests of Qt message boxes install their answering
 * handler first and then open the box from a timer, because an open box blocks its caller.
 */
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/installer_wizard.h"
#include "gui/message_dialogs.h"
#include "platform/shell/message_box.h"
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace jov;

// A slot whose name ends in _data fills the table for the test of the same name, which then runs
// once per row. The two names have to change together or the test loses its rows.
class TestShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void nested_resource_lookup();
    void images_are_compiled_in();
    void qpa_platform_default_data();
    void qpa_platform_default();
    void windows_font_data();
    void windows_font();
    void dark_look();
    void wizard_frame();
    void properties_read_as_empty_when_absent();
    void html_box_opens_only_web_links_data();
    void html_box_opens_only_web_links();
    void html_box_label_is_interactive();
    void blocking_message_quits_with_code_zero();
    void blocking_message_without_gui_uses_native_box();
};

void TestShell::initTestCase()
{
    // dark_look() reads the palette, style and style sheet that this call leaves on the
    // application, so it has to run before any test.
    force_dark_mode(*qApp);
}

// Polls for up to two seconds with events running, since a window may need the event loop to
// finish closing. A window still visible after that fails the test that left it open instead of
// disturbing the next one.
void TestShell::cleanup()
{
    // Every test closes what it opened.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::topLevelWidgets().isEmpty()
            || std::ranges::none_of(
                QApplication::topLevelWidgets(), [](QWidget* w) { return w->isVisible(); }),
        2000);
}

void TestShell::nested_resource_lookup()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.path();
    // Neither form present: the primary candidate comes back anyway.
    QCOMPARE(resource_path_in(base, QStringLiteral("JOV_logo.ico")),
        base + QStringLiteral("/JOV_logo.ico"));

    // Makes a folder with the file's own name and puts the file inside it. The first candidate,
    // base/JOV_logo.ico, now exists but is a folder, so the lookup has to go one level deeper and
    // return base/JOV_logo.ico/JOV_logo.ico.
    QVERIFY(QDir(base).mkdir(QStringLiteral("JOV_logo.ico")));
    QFile nested(base + QStringLiteral("/JOV_logo.ico/JOV_logo.ico"));
    QVERIFY(nested.open(QIODevice::WriteOnly));
    nested.write("icon");
    nested.close();
    QCOMPARE(resource_path_in(base, QStringLiteral("JOV_logo.ico")), nested.fileName());

    // The plain form, a file directly in the base folder. Nothing is written to it, so the lookup
    // must not depend on the content.
    QFile flat(base + QStringLiteral("/JOV_logo_1000x1000.png"));
    QVERIFY(flat.open(QIODevice::WriteOnly));
    flat.close();
    QCOMPARE(resource_path_in(base, QStringLiteral("JOV_logo_1000x1000.png")), flat.fileName());
}

void TestShell::images_are_compiled_in()
{
    // Run from a folder with no image beside the test program: only the compiled-in copies
    // can answer, and they are byte for byte the files in resources/.
    const QString sources = qEnvironmentVariable("JOV_TEST_SOURCE_DIR");
    QVERIFY2(!sources.isEmpty(), "JOV_TEST_SOURCE_DIR is not set");
    for (const QString& name : { ASSET_ICON_ICO, ASSET_LOGO_PNG }) {
        const QString path = resource_path(name);
        // The prefix proves that the answer comes from inside the program. A copy found on disk
        // would give an ordinary path and fail here, before any bytes are compared.
        QCOMPARE(path, EMBEDDED_RESOURCE_PREFIX + name);
        QFile embedded(path);
        QVERIFY(embedded.open(QIODevice::ReadOnly));
        QFile original(sources + QStringLiteral("/resources/") + name);
        QVERIFY2(original.open(QIODevice::ReadOnly), qPrintable(original.fileName()));
        QCOMPARE(embedded.readAll(), original.readAll());
    }
    // Equal bytes do not show that Qt can decode them, so both images are loaded as well. An icon
    // object can exist without holding a picture, hence the look at its sizes.
    const auto logo = safe_load_pixmap(ASSET_LOGO_PNG);
    QVERIFY(logo.has_value());
    QCOMPARE(logo->size(), QSize(1000, 1000));
    const auto icon = safe_load_icon(ASSET_ICON_ICO);
    QVERIFY(icon.has_value());
    QVERIFY(!icon->availableSizes().isEmpty());
}

void TestShell::qpa_platform_default_data()
{
    // was_set is kept apart from before because a null and an empty QByteArray compare equal: the
    // value alone could not tell an absent variable from an empty one.
    QTest::addColumn<bool>("was_set");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("on_windows");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("absent on Windows")
        << false << QByteArray() << true << QByteArray("windows:dpiawareness=1");
    QTest::newRow("empty is left alone") << true << QByteArray("") << true << QByteArray("");
    QTest::newRow("a value is left alone")
        << true << QByteArray("offscreen") << true << QByteArray("offscreen");
    QTest::newRow("absent elsewhere") << false << QByteArray() << false << QByteArray();
}

void TestShell::qpa_platform_default()
{
    QFETCH(bool, was_set);
    QFETCH(QByteArray, before);
    QFETCH(bool, on_windows);
    QFETCH(QByteArray, after);
#ifdef Q_OS_WIN
    if (was_set && before.isEmpty())
        QSKIP("Windows keeps no empty environment variable: setting one empty removes it");
#endif
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    if (was_set)
        qputenv("QT_QPA_PLATFORM", before);
    else
        qunsetenv("QT_QPA_PLATFORM");
    // The platform comes in as an argument, so the Windows and the other branch can both be tested
    // on one machine.
    apply_qpa_platform_default(on_windows);
    const bool set_now = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray value = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", saved);
    // The variable exists afterwards if it was there before or if the default was put in. Absent
    // on Windows gives false || true, so it is set; absent elsewhere gives false || false, so it
    // stays absent. The value check below cannot see that last case, as unset and empty read
    // alike.
    QCOMPARE(set_now, was_set || on_windows);
    QCOMPARE(value, after);
}

void TestShell::windows_font_data()
{
    QTest::addColumn<bool>("on_windows");
    QTest::newRow("Windows") << true;
    QTest::newRow("elsewhere") << false;
}

// On Windows the font comes from a list of sans-serif families, one of which is there (Wine
// has no Segoe UI), and a line edit draws the text typed into it.
void TestShell::windows_font()
{
    QFETCH(bool, on_windows);
    const QFont before = QApplication::font();
    apply_windows_font(on_windows);
    const QFont after = QApplication::font();
    QLineEdit edit;
    edit.resize(300, 40);
    edit.setText(QStringLiteral("C:\\Jeux\\Éditions"));
    // QFontInfo names the family that was really picked for drawing, while QFont only repeats the
    // families asked for.
    const QString family = QFontInfo(edit.font()).family();
    const QImage drawn = edit.grab().toImage();
    // The font belongs to the whole application and a failing check returns at once, so it is put
    // back before the first check. The family and the picture were taken above, while the new font
    // still applied.
    QApplication::setFont(before);

    if (!on_windows) {
        QCOMPARE(after, before);
        return;
    }
    QCOMPARE(after.families(), WINDOWS_FONT_FAMILIES);
    QCOMPARE(after.pointSizeF(), before.pointSizeF());
    if (QFontDatabase::families().isEmpty())
        QSKIP("no fonts to draw with here (Qt's offscreen plug-in on Windows reads none)");
    QVERIFY2(WINDOWS_FONT_FAMILIES.contains(family), qPrintable(family));
    // The text's pixels: the text colour shows up inside the frame.
    const QColor text = edit.palette().color(QPalette::Text);
    // A pixel counts when its red, green and blue differ from the text colour by less than 60 in
    // sum. With text at 220, 220, 220, a pixel of 205, 205, 205 differs by 45 and counts, while
    // 200, 200, 200 differs by 60 and does not. The outer four pixels are skipped so that the
    // frame adds nothing.
    int text_pixels = 0;
    for (int y = 4; y < drawn.height() - 4; ++y) {
        for (int x = 4; x < drawn.width() - 4; ++x) {
            const QColor c = drawn.pixelColor(x, y);
            if (qAbs(c.red() - text.red()) + qAbs(c.green() - text.green())
                    + qAbs(c.blue() - text.blue())
                < 60)
                ++text_pixels;
        }
    }
    QVERIFY2(text_pixels > 20, qPrintable(QString::number(text_pixels)));
}

void TestShell::dark_look()
{
    // The style sheet wraps the style; look underneath it for a moment.
    const QString applied_sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    const QString style_class
        = QString::fromLatin1(QApplication::style()->metaObject()->className());
    // The sheet goes back before the compare, because a failed compare returns at once and would
    // leave the later checks without it.
    qApp->setStyleSheet(applied_sheet);
    QCOMPARE(style_class, QStringLiteral("QFusionStyle"));

    // What a user sees, drawn: keyboard focus is a light ring that stands out on the dark page,
    // and the edges of buttons and fields stand out from it too (3:1 and more).
    const auto colour_at_edge = [](QWidget* widget, bool focused) {
        QWidget window;
        window.resize(200, 80);
        // The local window becomes the owner, so the widget that the caller made with new is
        // deleted together with it on return.
        widget->setParent(&window);
        widget->setGeometry(20, 20, 120, 30);
        window.show();
        window.activateWindow();
        QApplication::processEvents();
        // A shown window gives its first field the focus by itself.
        if (focused)
            widget->setFocus(Qt::TabFocusReason);
        else
            widget->clearFocus();
        QApplication::processEvents();
        const QImage image = widget->grab().toImage();
        // The middle of the left edge, in device pixels.
        return image.pixelColor(0, image.height() / 2).rgb() & 0xffffff;
    };
    // Unfocused edges are compared with the window colour 0x1e1e1e from the table below: 0x7a7a7a
    // for buttons gives a contrast of about 3.9:1 and 0x8a8a8a for fields about 4.8:1. A change to
    // either grey or to the page colour has to keep both above 3:1.
    QCOMPARE(colour_at_edge(new QPushButton(QStringLiteral("Next")), true), QRgb(0x8ab4f8));
    QCOMPARE(colour_at_edge(new QLineEdit(QStringLiteral("C:/Games")), true), QRgb(0x8ab4f8));
    QCOMPARE(colour_at_edge(new QPushButton(QStringLiteral("Next")), false), QRgb(0x7a7a7a));
    QCOMPARE(colour_at_edge(new QLineEdit(QStringLiteral("C:/Games")), false), QRgb(0x8a8a8a));

    const QPalette p = QApplication::palette();
    const struct {
        QPalette::ColorRole role;
        QRgb rgb;
    } expected[] = {
        { QPalette::Window, 0x1e1e1e },
        { QPalette::WindowText, 0xdcdcdc },
        { QPalette::Base, 0x161616 },
        { QPalette::AlternateBase, 0x202020 },
        { QPalette::ToolTipBase, 0x2d2d2d },
        { QPalette::ToolTipText, 0xf0f0f0 },
        { QPalette::Text, 0xdcdcdc },
        { QPalette::Button, 0x2d2d2d },
        { QPalette::ButtonText, 0xdcdcdc },
        { QPalette::BrightText, 0xff0000 },
        { QPalette::Link, 0x5aaaff },
        { QPalette::Highlight, 0x4678c8 },
        { QPalette::HighlightedText, 0xffffff },
        { QPalette::PlaceholderText, 0x8c8c8c },
    };
    // Active, inactive and disabled widgets are expected to share one colour per role. The mask
    // drops the alpha byte that rgb() puts on top, so 0xff1e1e1e compares as 0x1e1e1e.
    for (const auto& e : expected) {
        for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
            QCOMPARE(p.color(group, e.role).rgb() & 0xffffff, e.rgb);
    }
}

void TestShell::wizard_frame()
{
    InstallerWizard wizard;
    QCOMPARE(wizard.windowTitle(), QStringLiteral("JOV Installer"));
    QCOMPARE(wizard.wizardStyle(), QWizard::ModernStyle);
    // QWizard goes on to the next higher id unless nextId() is overridden, so these numbers also
    // give the default order of the pages.
    QCOMPARE(wizard.pageIds(), (QList<int> { 0, 1, 2, 3, 4 }));
    QCOMPARE(QString::fromLatin1(wizard.page(0)->metaObject()->className()),
        QStringLiteral("jov::WelcomePage"));
    QCOMPARE(QString::fromLatin1(wizard.page(3)->metaObject()->className()),
        QStringLiteral("jov::InstallPage"));
    QCOMPARE(wizard.page(0)->title(), QStringLiteral("Welcome"));
    QCOMPARE(wizard.page(1)->title(), QStringLiteral("RSI Launcher Path"));
    QCOMPARE(wizard.page(2)->title(), QStringLiteral("Select Mod Version"));
    QCOMPARE(wizard.page(3)->title(), QStringLiteral("Installation"));
    QCOMPARE(wizard.page(4)->title(), QStringLiteral("Done"));
    QCOMPARE(wizard.page(4)->subTitle(), QStringLiteral("The installation is complete."));
    QCOMPARE(wizard.buttonText(QWizard::NextButton), QStringLiteral("Next"));
    QCOMPARE(wizard.buttonText(QWizard::BackButton), QStringLiteral("Back"));
    QCOMPARE(wizard.buttonText(QWizard::FinishButton), QStringLiteral("Finish"));
    QCOMPARE(wizard.buttonText(QWizard::CancelButton), QStringLiteral("Cancel"));
    // is_set() shows that the new wizard really stored the flag; the getter below then gives the
    // stored value.
    QVERIFY(wizard.state().is_set(WizardState::Key::start_launcher_after_finish));
    QCOMPARE(wizard.state().start_launcher_after_finish(), true);

    // The logo is compiled in, scaled into 80 x 80 keeping its square shape.
    QVERIFY(!wizard.pixmap(QWizard::LogoPixmap).isNull());
    // The size is taken in logical pixels, so the check also holds on a scaled screen: at a ratio
    // of 2, a pixmap of 160 x 160 still measures 80 x 80.
    QCOMPARE(wizard.pixmap(QWizard::LogoPixmap).deviceIndependentSize(), QSizeF(80, 80));
}

void TestShell::properties_read_as_empty_when_absent()
{
    // Nothing has been stored in this new wizard, so the getters must give an empty string or
    // false without the caller asking is_set() first.
    InstallerWizard wizard;
    QCOMPARE(wizard.state().asar_path(), QString());
    QCOMPARE(wizard.state().auto_update(), false);
    QCOMPARE(wizard.state().install_success(), false);
}

void TestShell::html_box_opens_only_web_links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << QStringLiteral("https://example.com/dl") << true;
    // QUrl keeps the scheme in lower case, so HTTP and http look the same to the check.
    QTest::newRow("http upper case") << QStringLiteral("HTTP://example.com") << true;
    QTest::newRow("file") << QStringLiteral("file:///C:/Windows/System32/calc.exe") << false;
    QTest::newRow("custom protocol") << QStringLiteral("ms-settings:privacy") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("unc-like") << QStringLiteral("\\\\server\\share\\x.exe") << false;
    // The scheme alone would pass, but the three slashes leave the host empty, and a link needs
    // both.
    QTest::newRow("http without host") << QStringLiteral("http:///etc/passwd") << false;
}

void TestShell::html_box_opens_only_web_links()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    QCOMPARE(is_openable_message_link(QUrl(link)), opens);
}

void TestShell::html_box_label_is_interactive()
{
    test::SeenBox seen;
    // The start values are the opposite of what is expected below. If the label is not found, they
    // stay as they are and the checks fail.
    Qt::TextInteractionFlags flags;
    Qt::TextFormat format = Qt::PlainText;
    bool opens_itself = true;
    test::answer_modal_boxes(this, &seen, [&](QMessageBox* box) {
        // qt_msgbox_label is the object name Qt itself gives to the text label of a QMessageBox.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            flags = label->textInteractionFlags();
            format = label->textFormat();
            opens_itself = label->openExternalLinks();
        }
        box->accept();
    });
    // The call does not return until the box is answered, so it starts from the event loop, which
    // the wait below keeps running. The locals captured by the handler stay alive during that
    // wait.
    QTimer::singleShot(0, this, [] {
        show_html_message_box(nullptr, QStringLiteral("T"),
            QStringLiteral("<a href=\"https://x\">x</a>"), QMessageBox::Warning);
    });
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(seen.title, QStringLiteral("T"));
    QCOMPARE(seen.text, QStringLiteral("<a href=\"https://x\">x</a>"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.buttons, QStringList { QStringLiteral("OK") });
    QCOMPARE(flags, Qt::TextInteractionFlags(Qt::TextBrowserInteraction));
    QCOMPARE(format, Qt::RichText);
    // Links go through our scheme check instead of straight to the browser.
    QVERIFY(!opens_itself);
}

void TestShell::blocking_message_quits_with_code_zero()
{
    test::SeenBox seen;
    test::accept_modal_boxes(this, &seen);
    // Quitting has no effect before exec() has started. The zero timer delays the call until the
    // loop runs, so that the quit can end it.
    QTimer::singleShot(0, this, [] {
        show_blocking_message_and_quit(QStringLiteral("JOV Installer"), QStringLiteral("Nope."));
    });
    const int rc = QApplication::exec();
    QCOMPARE(rc, 0);
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.title, QStringLiteral("JOV Installer"));
    QCOMPARE(seen.text, QStringLiteral("Nope."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
}

void TestShell::blocking_message_without_gui_uses_native_box()
{
    // The native path converts HTML to plain text and keeps the caller's title.
    std::wstring seen_text, seen_title;
    platform::set_native_message_box_hook(
        [&](const std::wstring& t, const std::wstring& ti, unsigned, std::uintptr_t) {
            seen_text = t;
            seen_title = ti;
            return true;
        });
    // The line break tag becomes a newline and the escaped ampersand a single character, which
    // gives the two lines "a" and "b & c".
    win_msgbox(
        html_to_plain_text(QStringLiteral("a<br>b &amp; c")), QStringLiteral("JOV Installer"));
    // The hook holds references to the two local strings, so it is removed before a failing
    // compare could return and leave it pointing at dead variables.
    platform::set_native_message_box_hook({});
    QCOMPARE(QString::fromStdWString(seen_text), QStringLiteral("a\nb & c"));
    QCOMPARE(QString::fromStdWString(seen_title), QStringLiteral("JOV Installer"));
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"

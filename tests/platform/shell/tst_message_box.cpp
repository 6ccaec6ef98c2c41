// The native message box's test hook: the text it receives and a hook that replaces itself.
#include "platform/shell/message_box.h"

#include <QtTest>

#include <string>

using namespace jov;

// Installs a capturing hook in place of the native box, calls show_native_message_box with UTF-8
// text and checks what reaches the hook as wide strings. The hook's return value comes back as the
// call's result, which tells the two hooks of the replacement test apart. The hook is global state
// shared by the tests, so it is cleared between them.
class TestMessageBox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. The hooks capture locals of
    // the test by reference, so one left installed would refer to variables that are gone.
    void cleanup() { platform::set_native_message_box_hook({}); }
    void hook_receives_the_text_data();
    void hook_receives_the_text();
    void hook_may_replace_itself();
};

void TestMessageBox::hook_receives_the_text_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain and accented") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                      "e\nzwei")
                                        << QStringLiteral("Gr\u00fc\u00dfe\nzwei");
    QTest::newRow("beyond the first plane")
        << QByteArray("\xf0\x9f\x98\x80") << QString::fromUcs4(U"\U0001F600", 1);
    // As Windows converts them: a byte that starts no sequence becomes U+FFFD.
    QTest::newRow("stray continuation byte") << QByteArray("a\x80z") << QStringLiteral("a\ufffdz");
    QTest::newRow("cut sequence at the end") << QByteArray("a\xc3") << QStringLiteral("a\ufffd");
}

void TestMessageBox::hook_receives_the_text()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    std::wstring text, title;
    unsigned type = 0;
    platform::set_native_message_box_hook(
        [&](const std::wstring& t, const std::wstring& ti, unsigned ty, std::uintptr_t) {
            text = t;
            title = ti;
            type = ty;
            return true;
        });
    QVERIFY(platform::show_native_message_box(utf8.toStdString(), "JOV Installer"));
    QCOMPARE(QString::fromStdWString(text), expected);
    QCOMPARE(QString::fromStdWString(title), QStringLiteral("JOV Installer"));
    QCOMPARE(type, platform::NATIVE_BOX_WARNING_OK);
}

void TestMessageBox::hook_may_replace_itself()
{
    int first = 0;
    int second = 0;
    platform::set_native_message_box_hook(
        [&](const std::wstring&, const std::wstring&, unsigned, std::uintptr_t) {
            ++first;
            // This overwrites the hook while it is still running, so the count above is raised
            // first and nothing captured by the outer hook is touched afterwards. The call in
            // progress still returns the outer hook's true; the next one reaches the inner hook
            // and returns false.
            platform::set_native_message_box_hook(
                [&](const std::wstring&, const std::wstring&, unsigned, std::uintptr_t) {
                    ++second;
                    return false;
                });
            return true;
        });
    QVERIFY(platform::show_native_message_box("one", "JOV Installer"));
    QVERIFY(!platform::show_native_message_box("two", "JOV Installer"));
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
}

QTEST_GUILESS_MAIN(TestMessageBox)
#include "tst_message_box.moc"

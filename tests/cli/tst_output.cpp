// What jov-cli lets through to a terminal: the catalogue's texts are outside input, and a
// control sequence in a project's name must show as text, never act on the terminal.
#include "cli/output.h"

#include <QTest>

using namespace jov::cli;

class TestOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void terminal_safe_data();
    void terminal_safe();
};

void TestOutput::terminal_safe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain text, line ends and tabs kept")
        << QStringLiteral("Alpha Mod 2.0\r\n\tdone") << QStringLiteral("Alpha Mod 2.0\r\n\tdone");
    QTest::newRow("letters of every script kept")
        << QStringLiteral("Мод é 模组 \U0001F680") << QStringLiteral("Мод é 模组 \U0001F680");
    QTest::newRow("window title sequence")
        << QStringLiteral("x\x1b]0;owned\x07y") << QStringLiteral("x\\x1b]0;owned\\x07y");
    QTest::newRow("cursor and erase")
        << QStringLiteral("\x1b[2J\x1b[H") << QStringLiteral("\\x1b[2J\\x1b[H");
    QTest::newRow("C1 control sequence introducer")
        << QStringLiteral("a\u009b31mb") << QStringLiteral("a\\x9b31mb");
    QTest::newRow("backspace, delete, NUL") << QString::fromUtf16(u"a\bb\x7f"
                                                                  u"c\0d",
        7) << QStringLiteral("a\\x08b\\x7fc\\x00d");
}

void TestOutput::terminal_safe()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(jov::cli::terminal_safe(text), shown);
}

QTEST_GUILESS_MAIN(TestOutput)
#include "tst_output.moc"

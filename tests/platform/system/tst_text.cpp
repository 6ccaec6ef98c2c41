// Windows-1252 read without Windows: how a Linux player's Wine-prefix shortcut to a folder with
// accented letters is read.
#include "platform/system/text.h"

#include <QtTest>

using namespace jov;

class TestText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windows_1252_data();
    void windows_1252();
};

void TestText::windows_1252_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII as it is")
        << QByteArray("C:\\Jeux\\RSI Launcher") << QStringLiteral("C:\\Jeux\\RSI Launcher");
    QTest::newRow("accented capital") << QByteArray("\xC9"
                                                    "ditions")
                                      << QStringLiteral("Éditions");
    QTest::newRow("Latin-1 upper half")
        << QByteArray("\xA0\xA9\xDF\xE9\xFC\xFF") << QStringLiteral("\u00A0©ßéüÿ");
    // Every byte of 0x80 to 0x9F, in order: the table's letters and signs, the five it leaves
    // out as the C1 controls of the same value.
    QTest::newRow("0x80 to 0x9F")
        << QByteArray("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B"
                      "\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95\x96\x97"
                      "\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F")
        << QString::fromUtf16(u"€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ");
    QTest::newRow("UTF-8 bytes are no UTF-8 here")
        << QByteArray("\xC3\xA9") << QStringLiteral("Ã©");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestText::windows_1252()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const std::string got
        = platform::windows_1252_to_utf8(std::string_view(bytes.constData(), size_t(bytes.size())));
    QCOMPARE(QString::fromStdString(got), text);
#ifndef Q_OS_WIN
    // Off Windows the ANSI code page is this one.
    QCOMPARE(
        platform::ansi_to_utf8(std::string_view(bytes.constData(), size_t(bytes.size()))), got);
#endif
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"

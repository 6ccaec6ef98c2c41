#include "core/html_text.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace jov;

class TestHtmlText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void plain_text_data();
    void plain_text();
    void references_match_html5_oracle();
};

void TestHtmlText::plain_text_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only blanks") << QStringLiteral("  \n ") << QString();
    QTest::newRow("br forms") << QStringLiteral("a<br>b<BR/>c<br />d<Br\t/>e")
                              << QStringLiteral("a\nb\nc\nd\ne");
    QTest::newRow("br with attributes is a tag")
        << QStringLiteral("a<br class=\"x\">b") << QStringLiteral("ab");
    QTest::newRow("default outdated message")
        << QStringLiteral(
               "This installer version (2.0.7) is outdated.<br><br>The installer will now exit.")
        << QStringLiteral(
               "This installer version (2.0.7) is outdated.\n\nThe installer will now exit.");
    QTest::newRow("anchor double quotes")
        << QStringLiteral("Get it <a href=\"https://x.test/dl\">here</a>.")
        << QStringLiteral("Get it here (https://x.test/dl).");
    QTest::newRow("anchor apostrophes, upper case") << QStringLiteral(
        "<A HREF='https://x.test'>Site</A>") << QStringLiteral("Site (https://x.test)");
    QTest::newRow("anchor mixed quotes")
        << QStringLiteral("<a href=\"u'>t</a>") << QStringLiteral("t (u)");
    QTest::newRow("anchor with other attributes")
        << QStringLiteral("<a class=\"c\" href=\"https://x.test\" target=\"_blank\">go</a>")
        << QStringLiteral("go (https://x.test)");
    QTest::newRow("empty link text gives target")
        << QStringLiteral("<a href=\"https://x.test\"></a>") << QStringLiteral("https://x.test");
    QTest::newRow("image link gives target")
        << QStringLiteral("<a href=\"https://x.test\"><img src=\"i.png\"></a>")
        << QStringLiteral("https://x.test");
    QTest::newRow("blank target gives text")
        << QStringLiteral("<a href=\"  \">text</a>") << QStringLiteral("text");
    QTest::newRow("target trimmed, not decoded")
        << QStringLiteral("<a href=\" https://x.test/?a=1&amp;b=2 \">q</a>")
        << QStringLiteral("q (https://x.test/?a=1&b=2)");
    QTest::newRow("link text over lines")
        << QStringLiteral("<a href=\"u\">two\nlines</a>") << QStringLiteral("two\nlines (u)");
    QTest::newRow("a without href keeps text")
        << QStringLiteral("<a name=\"x\">anchor</a>") << QStringLiteral("anchor");
    QTest::newRow("entities after tags")
        << QStringLiteral("1 &lt; 2 &amp;&amp; 3 &gt; 2") << QStringLiteral("1 < 2 && 3 > 2");
    QTest::newRow("decoded tag text stays")
        << QStringLiteral("&lt;b&gt;bold&lt;/b&gt;") << QStringLiteral("<b>bold</b>");
    QTest::newRow("link text decoded twice")
        << QStringLiteral("<a href=\"u\">&amp;lt;i&amp;gt;</a>") << QStringLiteral("<i> (u)");
    QTest::newRow("link text decoded into a tag is removed")
        << QStringLiteral("<a href=\"u\">x &lt;b&gt;y</a>") << QStringLiteral("x y (u)");
    QTest::newRow("html5 named references")
        << QStringLiteral("&NotEqualTilde; &fjlig; &copy2024 &notin")
        << QStringLiteral("\u2242\u0338 fj \u00a92024 \u00acin");
    QTest::newRow("numeric references") << QStringLiteral("&#65;&#x42;&#X43;&#128;&#0;&#xD800;&#1")
                                        << QStringLiteral("ABC\u20ac\ufffd\ufffd");
    QTest::newRow("five line feeds become two")
        << QStringLiteral("a\n\n\n\n\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("br runs shortened")
        << QStringLiteral("a<br><br><br><br>b") << QStringLiteral("a\n\nb");
    QTest::newRow("crlf run kept")
        << QStringLiteral("a\r\n\r\n\r\n\r\nb") << QStringLiteral("a\r\n\r\n\r\n\r\nb");
    QTest::newRow("tags across lines")
        << QStringLiteral("<p\nclass=\"x\">p</p>") << QStringLiteral("p");
    QTest::newRow("stray ampersand")
        << QStringLiteral("Tom & Jerry &; &#;") << QStringLiteral("Tom & Jerry &; &#;");
}

void TestHtmlText::plain_text()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(html_to_plain_text(html), expected);
}

void TestHtmlText::references_match_html5_oracle()
{
    // Vectors decoded by a reference implementation of the HTML5 rules (tools/).
    QFile f(qEnvironmentVariable("JOV_TEST_SOURCE_DIR")
        + QStringLiteral("/tests/core/data/html_reference_vectors.json"));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const QJsonArray vectors = QJsonDocument::fromJson(f.readAll()).array();
    QVERIFY(vectors.size() > 500);
    int failures = 0;
    for (const auto& v : vectors) {
        const QString in = v.toObject().value(QStringLiteral("in")).toString();
        const QString want = v.toObject().value(QStringLiteral("out")).toString();
        const QString got = decode_html_references(in);
        if (got != want && ++failures <= 10)
            qWarning() << "input" << in << "got" << got << "want" << want;
    }
    QCOMPARE(failures, 0);
}

QTEST_GUILESS_MAIN(TestHtmlText)
#include "tst_html_text.moc"

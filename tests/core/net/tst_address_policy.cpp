// Which addresses the program fetches from, one table for the catalogue and the downloads, and
// how an address is written into a log.
#include "core/net/address_policy.h"

#include <QUrl>
#include <QtTest>

using namespace jov;

class TestAddressPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verdicts_data();
    void verdicts();
    void redaction_data();
    void redaction();
};

void TestAddressPolicy::verdicts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("verdict");
    const int allowed = int(AddressVerdict::allowed);
    const int plain = int(AddressVerdict::plain_http);
    const int refused = int(AddressVerdict::refused);
    QTest::newRow("https remote") << QStringLiteral("https://cdn.example.com/a.asar") << allowed;
    QTest::newRow("HTTPS upper case")
        << QStringLiteral("HTTPS://cdn.example.com/a.asar") << allowed;
    QTest::newRow("http remote") << QStringLiteral("http://cdn.example.com/a.asar") << plain;
    QTest::newRow("http 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080/a") << allowed;
    QTest::newRow("http 127.1.2.3") << QStringLiteral("http://127.1.2.3/a") << allowed;
    QTest::newRow("http ::1") << QStringLiteral("http://[::1]:99/a") << allowed;
    QTest::newRow("http localhost") << QStringLiteral("http://LocalHost/a") << allowed;
    QTest::newRow("http localhost lookalike")
        << QStringLiteral("http://localhost.example.com/a") << plain;
    QTest::newRow("http 128.0.0.1") << QStringLiteral("http://128.0.0.1/a") << plain;
    QTest::newRow("ftp loopback") << QStringLiteral("ftp://127.0.0.1/a") << refused;
    QTest::newRow("file") << QStringLiteral("file:///tmp/a.asar") << refused;
    QTest::newRow("data") << QStringLiteral("data:text/plain,hello") << refused;
    QTest::newRow("no scheme") << QStringLiteral("cdn.example.com/a.asar") << refused;
    QTest::newRow("garbage") << QStringLiteral("https://") << refused;
}

void TestAddressPolicy::verdicts()
{
    QFETCH(QString, url);
    QFETCH(int, verdict);
    QCOMPARE(int(judge_address(QUrl(url))), verdict);
    // The catalogue takes plain http; a build only comes over https or from this machine.
    QCOMPARE(is_fetchable_url(QUrl(url)), verdict != int(AddressVerdict::refused));
    QCOMPARE(is_allowed_download_address(QUrl(url)), verdict == int(AddressVerdict::allowed));
}

void TestAddressPolicy::redaction_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("https://cdn.example.com/b/a.asar")
                           << QStringLiteral("https://cdn.example.com/b/a.asar");
    QTest::newRow("signed link: the query goes")
        << QStringLiteral("https://cdn.example.com/a.asar?X-Amz-Signature=abc&token=s3cret")
        << QStringLiteral("https://cdn.example.com/a.asar");
    QTest::newRow("user info goes")
        << QStringLiteral("https://player:hunter2@cdn.example.com:8443/a.asar#part")
        << QStringLiteral("https://cdn.example.com:8443/a.asar");
}

void TestAddressPolicy::redaction()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(redacted_address(QUrl(url)), shown);
}

QTEST_GUILESS_MAIN(TestAddressPolicy)
#include "tst_address_policy.moc"

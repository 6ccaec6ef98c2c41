// The progress line of jov-cli: sizes, durations and which parts show when.
#include "cli/progress_display.h"

#include <QTest>

using namespace jov::cli;

class TestProgress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void line_data();
    void line();
    void units_data();
    void units();
};

void TestProgress::line_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");

    constexpr qint64 MiB = 1048576;
    QTest::newRow("nothing yet") << 0 << qint64(0) << qint64(0) << 0.0 << 60
                                 << QStringLiteral("[........................]   0%");
    QTest::newRow("all parts") << 35 << 10 * MiB << 20 * MiB << double(2 * MiB) << 80
                               << QStringLiteral("[########................]  35%  10.0 MiB / "
                                                 "20.0 MiB  2.00 MiB/s  0:05 left");
    QTest::newRow("time left rounds up") << 35 << 10 * MiB << 20 * MiB << double(3 * MiB) << 80
                                         << QStringLiteral("[########................]  35%  "
                                                           "10.0 MiB / 20.0 MiB  3.00 MiB/s  "
                                                           "0:04 left");
    QTest::newRow("no length announced") << 30 << 5 * MiB << qint64(0) << double(MiB) << 80
                                         << QStringLiteral("[#######.................]  30%  "
                                                           "5.00 MiB");
    QTest::newRow("download done") << 85 << 20 * MiB << 20 * MiB << double(MiB) << 80
                                   << QStringLiteral("[####################....]  85%  20.0 MiB / "
                                                     "20.0 MiB");
    QTest::newRow("narrow terminal: bar shrinks") << 50 << 10 * MiB << 20 * MiB << 0.0 << 40
                                                  << QStringLiteral("[#####......]  50%  10.0 MiB "
                                                                    "/ 20.0 MiB");
    QTest::newRow("too narrow: no bar")
        << 50 << 10 * MiB << 20 * MiB << 0.0 << 30 << QStringLiteral(" 50%  10.0 MiB / 20.0 MiB");
    QTest::newRow("percent clamped") << 140 << qint64(0) << qint64(0) << 0.0 << 60
                                     << QStringLiteral("[########################] 100%");
}

void TestProgress::line()
{
    QFETCH(int, percent);
    QFETCH(qint64, downloaded);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(int, width);
    QFETCH(QString, expected);
    const QString got = format_progress_line(percent, downloaded, total, rate, width);
    QCOMPARE(got, expected);
    QVERIFY(got.size() <= width);
}

void TestProgress::units_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("size");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("duration");

    QTest::newRow("small") << qint64(512) << QStringLiteral("512 B") << qint64(0)
                           << QStringLiteral("0:00");
    QTest::newRow("KiB") << qint64(1536) << QStringLiteral("1.50 KiB") << qint64(59)
                         << QStringLiteral("0:59");
    QTest::newRow("MiB") << qint64(123) * 1048576 << QStringLiteral("123 MiB") << qint64(750)
                         << QStringLiteral("12:30");
    QTest::newRow("GiB") << qint64(1100) * 1048576 << QStringLiteral("1.07 GiB") << qint64(3723)
                         << QStringLiteral("1:02:03");
    QTest::newRow("negative") << qint64(-5) << QStringLiteral("-5 B") << qint64(-5)
                              << QStringLiteral("0:00");
}

void TestProgress::units()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, size);
    QFETCH(qint64, seconds);
    QFETCH(QString, duration);
    QCOMPARE(format_bytes(bytes), size);
    QCOMPARE(format_duration(seconds), duration);
}

QTEST_GUILESS_MAIN(TestProgress)

#include "tst_progress.moc"

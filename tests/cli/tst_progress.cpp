// The progress line of jov-cli: sizes, durations and which parts show when, and the bar that
// keeps up with the download between updates.
#include "cli/progress_display.h"

#include <QTest>

#include <atomic>

using namespace jov::cli;

// QTest runs each private slot as a test and calls a slot ending in _data first, to fill the table
// its namesake then runs through once per row. The two table tests call plain formatting
// functions; the last test drives a live display.
class TestProgress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void line_data();
    void line();
    void units_data();
    void units();
    void bar_draws_held_back_state_and_stall();
};

void TestProgress::line_data()
{
    // Each value streamed into a row must have exactly the type of its column, hence the qint64(0)
    // and double(...) casts in the rows below.
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<QString>("expected");

    constexpr qint64 MiB = 1048576;
    QTest::newRow("nothing yet") << 0 << qint64(0) << qint64(0) << 0.0 << 60 << false
                                 << QStringLiteral("[........................]   0%");
    // The bar has 24 cells and rounds down: 35% of 24 is 8.4, so 8 are filled. The 10 MiB left at
    // 2 MiB/s take 5 s.
    QTest::newRow("all parts") << 35 << 10 * MiB << 20 * MiB << double(2 * MiB) << 80 << false
                               << QStringLiteral("[########................]  35%  10.0 MiB / "
                                                 "20.0 MiB  2.00 MiB/s  0:05 left");
    // 10 MiB at 3 MiB/s is 3.33 s, shown as 0:04.
    QTest::newRow("time left rounds up")
        << 35 << 10 * MiB << 20 * MiB << double(3 * MiB) << 80 << false
        << QStringLiteral("[########................]  35%  "
                          "10.0 MiB / 20.0 MiB  3.00 MiB/s  "
                          "0:04 left");
    // With a total of 0 there is nothing to measure against, so the rate passed in is left out
    // along with the time left.
    QTest::newRow("no length announced") << 30 << 5 * MiB << qint64(0) << double(MiB) << 80 << false
                                         << QStringLiteral("[#######.................]  30%  "
                                                           "5.00 MiB");
    QTest::newRow("download done") << 85 << 20 * MiB << 20 * MiB << double(MiB) << 80 << false
                                   << QStringLiteral("[####################....]  85%  20.0 MiB / "
                                                     "20.0 MiB");
    // The text after the bar takes 26 columns, so at width 40 the bar shrinks to 11 cells and the
    // line ends up 39 long. Half of 11 is 5.5, which fills 5.
    QTest::newRow("narrow terminal: bar shrinks")
        << 50 << 10 * MiB << 20 * MiB << 0.0 << 40 << false
        << QStringLiteral("[#####......]  50%  10.0 MiB "
                          "/ 20.0 MiB");
    // Percent and sizes alone take 25 of the 30 columns. The leading space stays because the
    // percentage is padded to three digits.
    QTest::newRow("too narrow: no bar") << 50 << 10 * MiB << 20 * MiB << 0.0 << 30 << false
                                        << QStringLiteral(" 50%  10.0 MiB / 20.0 MiB");
    QTest::newRow("percent clamped") << 140 << qint64(0) << qint64(0) << 0.0 << 60 << false
                                     << QStringLiteral("[########################] 100%");
    QTest::newRow("stalled: rate and time left give way")
        << 35 << 10 * MiB << 20 * MiB << double(2 * MiB) << 80 << true
        << QStringLiteral("[########................]  35%  10.0 MiB / 20.0 MiB  stalled");
    // Downloaded equals total, and that outranks the stalled flag.
    QTest::newRow("stalled after the last byte: nothing to say")
        << 85 << 20 * MiB << 20 * MiB << double(MiB) << 80 << true
        << QStringLiteral("[####################....]  85%  20.0 MiB / 20.0 MiB");
}

void TestProgress::line()
{
    QFETCH(int, percent);
    QFETCH(qint64, downloaded);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(int, width);
    QFETCH(bool, stalled);
    QFETCH(QString, expected);
    const QString got = format_progress_line(percent, downloaded, total, rate, width, stalled);
    QCOMPARE(got, expected);
    // Also guards the table itself: an expected text wider than its row's width fails here.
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
    // 1100 / 1024 is 1.074, cut to three significant digits; 3723 s is 1 h, 2 min and 3 s.
    QTest::newRow("GiB") << qint64(1100) * 1048576 << QStringLiteral("1.07 GiB") << qint64(3723)
                         << QStringLiteral("1:02:03");
    // A negative size keeps its sign, while a negative duration is shown as zero.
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

// On a terminal: an update that comes within the redraw interval is not lost but drawn by the
// timer, and a download that gets no data turns to "stalled". The display's clock is ours; its
// timer is real, and each wait for it is bounded.
void TestProgress::bar_draws_held_back_state_and_stall()
{
    constexpr qint64 MiB = 1048576;
    // The clock and the list are declared before the display because its callbacks hold references
    // to them, so they must outlive it.
    std::atomic<qint64> now { 0 };
    QStringList drawn;
    ProgressDisplay display(
        true, 81, [&now] { return now.load(); }, [&drawn](const QString& text) { drawn << text; });
    // Trimming drops whatever blanks or carriage returns surround the text, so the comparisons see
    // only the visible line.
    const auto last = [&drawn] { return drawn.isEmpty() ? QString() : drawn.last().trimmed(); };

    display.set_bytes(MiB, 20 * MiB);
    QCOMPARE(last(), QStringLiteral("[........................]   0%  1.00 MiB / 20.0 MiB"));
    // Counted here rather than assumed, so the test does not depend on how many writes one draw
    // takes.
    const qsizetype draws = drawn.size();

    now = 100;
    display.set_bytes(2 * MiB, 20 * MiB);
    QCOMPARE(drawn.size(), draws); // held back: the last draw was 100 ms ago

    now = 400; // 2 MiB in 0.4 s: 5 MiB/s, 18 MiB left
    // The macro keeps the event loop running while it retries. 18 MiB at 5 MiB/s is 3.6 s, rounded
    // up to 0:04. The percentage stays 0 because the test only ever sets bytes.
    QTRY_COMPARE_WITH_TIMEOUT(last(),
        QStringLiteral(
            "[........................]   0%  2.00 MiB / 20.0 MiB  5.00 MiB/s  0:04 left"),
        5000);

    // The stall is counted from the update at 100, not from the timer's draw at 400, and reaching
    // the limit exactly is enough.
    now = 100 + PROGRESS_STALL_MS; // no data since the last update
    QTRY_COMPARE_WITH_TIMEOUT(last(),
        QStringLiteral("[........................]   0%  2.00 MiB / 20.0 MiB  stalled"), 5000);

    // Data again, past the redraw interval: drawn at once, with a rate.
    now = 400 + PROGRESS_STALL_MS;
    display.set_bytes(4 * MiB, 20 * MiB);
    // Checked without waiting, so the draw must happen inside set_bytes. Only the presence of a
    // time left is tested, not its value.
    QVERIFY2(last().endsWith(QStringLiteral(" left")), qPrintable(last()));
    QVERIFY(last().contains(QStringLiteral("4.00 MiB / 20.0 MiB")));

    display.finish();
    QCOMPARE(drawn.last(), QStringLiteral("\n"));
}

QTEST_GUILESS_MAIN(TestProgress)

#include "tst_progress.moc"

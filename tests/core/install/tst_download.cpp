// A cut transfer is resumed only from the file its first answer described: against the
// loopback server, a first request cut halfway, then each way a server or a mirror can answer
// the request for the rest. The file on disk is always one whole file, never two spliced.
#include "core/install/download.h"
#include "core/net/request.h"
#include "support/loopback_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>

using namespace jov;
using namespace jov::test;

namespace {

// 1 << 20 is 1048576 bytes, so the cut at SIZE / 2 leaves 524288 bytes still to be fetched.
constexpr qint64 SIZE = 1 << 20;

// rest_asked_last: the last request asked for the rest (by If-Range); started_over: a range was
// asked, then the file whole; not_resumed: no range was ever asked.
enum class Ending { rest_asked_last, started_over, not_resumed };

// A file that cannot be opened reads as empty, so a missing download shows up as a size mismatch
// and not as a crash.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resume_only_the_same_file_data();
    void resume_only_the_same_file();
};

void TestDownload::resume_only_the_same_file_data()
{
    QTest::addColumn<QByteArray>("etag"); // the first answer's; empty: none
    QTest::addColumn<QByteArray>("last_modified");
    QTest::addColumn<bool>("changed"); // the file changes after the first request
    QTest::addColumn<bool>("if_range_ignored");
    // Moves the start of the server's partial answer away from the offset that was asked for; 0
    // leaves it where it belongs.
    QTest::addColumn<qint64>("start_shift");
    QTest::addColumn<bool>("refused"); // 416 to a range
    // Kept as int because a test column needs a registered metatype; the test casts it back to
    // Ending.
    QTest::addColumn<int>("ending"); // Ending
    QTest::addColumn<bool>("ends_with_new_file");

    const QByteArray strong = QByteArrayLiteral("\"v1\"");
    const QByteArray date = QByteArrayLiteral("Wed, 01 Jul 2026 10:00:00 GMT");
    QTest::newRow("strong ETag, same file: resumed")
        << strong << QByteArray() << false << false << qint64(0) << false
        << int(Ending::rest_asked_last) << false;
    QTest::newRow("Last-Modified only, same file: resumed")
        << QByteArray() << date << false << false << qint64(0) << false
        << int(Ending::rest_asked_last) << false;
    // The last request still carries a range here, but its If-Range no longer matches, so the
    // answer is the whole new file. That is why rest_asked_last goes together with
    // ends_with_new_file.
    QTest::newRow("file changed, If-Range honoured: the new file whole")
        << strong << QByteArray() << true << false << qint64(0) << false
        << int(Ending::rest_asked_last) << true;
    // The server sends a part of the new file as if nothing had changed. Only the ETag, "v2" after
    // "v1", tells that this part does not belong to the half on disk.
    QTest::newRow("file changed, If-Range ignored (206, other ETag): started over")
        << strong << QByteArray() << true << true << qint64(0) << false << int(Ending::started_over)
        << true;
    // With no ETag in either answer, the changed date is the only sign that the rest comes from
    // another file.
    QTest::newRow("file changed, no ETag, other Last-Modified: started over")
        << QByteArray() << date << true << true << qint64(0) << false << int(Ending::started_over)
        << true;
    // A weak ETag promises equivalent content, not equal bytes, so HTTP does not allow it in
    // If-Range.
    QTest::newRow("weak ETag: no resume")
        << QByteArrayLiteral("W/\"v1\"") << date << false << false << qint64(0) << false
        << int(Ending::not_resumed) << false;
    QTest::newRow("no validator at all: no resume")
        << QByteArray() << QByteArray() << false << false << qint64(0) << false
        << int(Ending::not_resumed) << false;
    // The file and its ETag stay the same; only the offset is wrong. Appending this answer would
    // put every later byte 16 places off.
    QTest::newRow("Content-Range not where asked: started over")
        << strong << QByteArray() << false << false << qint64(16) << false
        << int(Ending::started_over) << false;
    QTest::newRow("416 to the range: started over")
        << strong << QByteArray() << false << false << qint64(0) << true
        << int(Ending::started_over) << false;
}

void TestDownload::resume_only_the_same_file()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, last_modified);
    QFETCH(bool, changed);
    QFETCH(bool, if_range_ignored);
    QFETCH(qint64, start_shift);
    QFETCH(bool, refused);
    QFETCH(int, ending);
    QFETCH(bool, ends_with_new_file);

    // Both files have the same length, so half of one joined to half of the other would pass the
    // size check. The byte comparison and the digest are what catch it.
    const QByteArray old_file = pattern_bytes(0, SIZE);
    const QByteArray new_file = pattern_bytes(7, SIZE);
    Route route = Route::ok(Body::bytes(old_file));
    route.ranges = true;
    route.cuts = { SIZE / 2 };
    if (!etag.isEmpty())
        route.headers.append({ QByteArrayLiteral("ETag"), etag });
    if (!last_modified.isEmpty())
        route.headers.append({ QByteArrayLiteral("Last-Modified"), last_modified });
    // The later ETag is set only if the first answer had one. Otherwise the date-only row would
    // gain an ETag and no longer test Last-Modified alone.
    if (changed) {
        route.body_later = Body::bytes(new_file);
        if (!etag.isEmpty())
            route.etag_later = QByteArrayLiteral("\"v2\"");
        route.last_modified_later = QByteArrayLiteral("Thu, 02 Jul 2026 10:00:00 GMT");
    }
    route.if_range_ignored = if_range_ignored;
    route.range_start_shift = start_shift;
    route.range_refused = refused;
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(QStringLiteral("/build.asar"), route);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dest = dir.filePath(QStringLiteral("app.asar.jov.tmp"));
    QNetworkAccessManager network;
    prepare_network_access(network);
    const std::atomic_bool stop { false };
    DownloadSettings settings;
    settings.timeout = std::chrono::milliseconds(5000);
    // No wait between tries, so the retry that follows the cut does not slow down each row.
    settings.retry_pause = [](int) { return std::chrono::milliseconds(0); };
    Download download(network, stop, settings);
    QStringList log;
    // The lines serve twice: as context when a check fails, and for the last check, that the cut
    // was logged.
    download.on_log = [&log](const QString& line) { log << line; };

    QByteArray digest;
    try {
        // Every row must end in a complete file, the refused range included, so a DownloadError is
        // a failure whatever the row.
        digest = download.run(server.url(QStringLiteral("/build.asar")), dest);
    } catch (const DownloadError& e) {
        QFAIL(e.what());
    }
    const QByteArray& expected = ends_with_new_file ? new_file : old_file;
    QCOMPARE(read_all(dest).size(), expected.size());
    QVERIFY2(read_all(dest) == expected, "the file on disk is not one whole file");
    // The digest covers the whole file, so after a resume it must include the half that came
    // before the cut.
    QCOMPARE(digest, QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());

    // Qt may send a request again on a new connection by itself; what counts is what was
    // asked in the end, and whether a range was ever asked.
    const QList<ReceivedRequest> asked = server.requests();
    QStringList seen;
    for (const ReceivedRequest& r : asked)
        seen << QString::fromLatin1(
            r.target + " Range: " + r.header("Range") + " If-Range: " + r.header("If-Range"));
    const QString context
        = log.join(QLatin1Char('\n')) + QLatin1Char('\n') + seen.join(QLatin1Char('\n'));
    // The cut makes a second request necessary. The check is not for exactly two, since Qt may add
    // requests of its own, and it also guarantees that last() below has an element.
    QVERIFY2(asked.size() >= 2, qPrintable(context));
    const bool last_ranged = asked.last().has_header("Range");
    const bool ever_ranged = std::any_of(asked.cbegin(), asked.cend(),
        [](const ReceivedRequest& r) { return r.has_header("Range"); });
    switch (Ending(ending)) {
    case Ending::rest_asked_last:
        QVERIFY2(last_ranged, qPrintable(context));
        // If-Range must repeat the first answer's validator byte for byte, quotes included; the
        // date is used only where there was no ETag.
        QCOMPARE(asked.last().header("If-Range"), etag.isEmpty() ? last_modified : etag);
        break;
    case Ending::started_over:
        // Both halves matter: a range was tried at some point, and the final request asked for the
        // file from its beginning.
        QVERIFY2(!last_ranged && ever_ranged, qPrintable(context));
        break;
    case Ending::not_resumed:
        QVERIFY2(!ever_ranged, qPrintable(context));
        break;
    }
    QVERIFY2(!log.isEmpty(), "a cut is said in the log");
}

// A QCoreApplication is enough for the network's event loop, so the test needs no display.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"

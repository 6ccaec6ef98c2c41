// The manifest fetch against servers that misbehave on purpose: endless or gigantic bodies,
// lengths that lie, redirect loops, headers and then nothing, bodies that are no UTF-8. Each
// ends in a clear failure (or the right document) within bounded time and memory, and the
// window's thread keeps running meanwhile.
#include "core/catalogue/manifest_fetch.h"
#include "core/catalogue/manifest_worker.h"
#include "support/json_print.h"
#include "support/loopback_server.h"

#include <QSignalSpy>
#include <QtTest>

using namespace jov;
using namespace jov::test;

namespace {

const QString PATH = QStringLiteral("/v2/content/manifest.json");
constexpr qint64 ENDLESS = qint64(1) << 50;
constexpr qint64 MB50 = 50 * 1000 * 1000;

// A valid manifest of `size` bytes: one project whose notes fill the rest.
Body manifest_of_size(qint64 size)
{
    const QByteArray head = "{\"projects\":[{\"id\":\"p\",\"project_active\":true,\"notes\":\"";
    const QByteArray tail = "\"}]}";
    return Body { size, [head, tail, size](qint64 offset, qint64 length) {
                     QByteArray out;
                     out.reserve(length);
                     for (qint64 i = offset; i < offset + length; ++i) {
                         if (i < head.size())
                             out += head[i];
                         else if (i >= size - tail.size())
                             out += tail[i - (size - tail.size())];
                         else
                             out += 'x';
                     }
                     return out;
                 } };
}

// Every row's route for the manifest path, made when the server's address is known; it may
// set further routes of its own.
using RouteMaker = std::function<Route(LoopbackServer&)>;

} // namespace

Q_DECLARE_METATYPE(RouteMaker)

class Receiver : public QObject {
    Q_OBJECT
public:
    int calls = 0;
    bool success = false;
    QVariant payload;
public Q_SLOTS:
    void on_finished(bool ok, const QVariant& p)
    {
        ++calls;
        success = ok;
        payload = p;
    }
};

class TestManifestHostile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostile_servers_data();
    void hostile_servers();
    void window_thread_runs_during_a_huge_manifest();
};

void TestManifestHostile::hostile_servers_data()
{
    QTest::addColumn<RouteMaker>("make");
    // The time-out on silence: where the row expects no time-out it only has to outlast a
    // process starved under load (Wine on a busy machine once went 2 s without a byte).
    QTest::addColumn<double>("timeout");
    QTest::addColumn<QString>("kind"); // "" for success

    auto with = [](Body body, Framing framing, auto&&... tweak) -> RouteMaker {
        return [=](LoopbackServer&) {
            Route r = Route::ok(body, "application/json");
            r.framing = framing;
            (tweak(r), ...);
            return r;
        };
    };
    QTest::newRow("endless body, chunked")
        << with(Body::pattern(ENDLESS), Framing::Chunked) << 10.0 << KIND_TOO_LARGE;
    QTest::newRow("endless body, no length")
        << with(Body::pattern(ENDLESS), Framing::NoLength) << 10.0 << KIND_TOO_LARGE;
    // A byte every 20 ms never trips the time-out; the limit on the whole fetch ends it.
    QTest::newRow("endless trickle") << with(
        Body::pattern(ENDLESS), Framing::Chunked, [](Route& r) {
            r.piece_size = 1;
            r.piece_delay_ms = 20;
        }) << 0.1 << KIND_TIMED_OUT;
    QTest::newRow("gigantic length, short body, close")
        << with(Body::pattern(ENDLESS), Framing::ContentLength, [](Route& r) { r.close_at = 100; })
        << 10.0 << KIND_TOO_LARGE;
    QTest::newRow("gigantic length, then nothing")
        << with(Body::pattern(ENDLESS), Framing::ContentLength, [](Route& r) { r.stall_at = 0; })
        << 10.0 << KIND_TOO_LARGE;
    // Qt takes a length it cannot read as no length: the body ends with the connection.
    QTest::newRow("length beyond 64 bits") << with(
        Body::bytes("{\"a\":[]}"), Framing::NoLength, [](Route& r) {
            r.headers.append(
                { QByteArray("Content-Length"), QByteArray("99999999999999999999999") });
        }) << 10.0 << QString();
    QTest::newRow("headers, then nothing")
        << with(Body::bytes("{\"a\":1}"), Framing::ContentLength, [](Route& r) { r.stall_at = 0; })
        << 0.3 << KIND_TIMED_OUT;
    QTest::newRow("headers, then the connection closes")
        << with(Body::bytes("{\"a\":1}"), Framing::ContentLength, [](Route& r) { r.close_at = 0; })
        << 10.0 << KIND_CONNECTION_FAILED;
    QTest::newRow("redirect to itself")
        << RouteMaker([](LoopbackServer& s) { return Route::redirect(s.url(PATH)); }) << 10.0
        << KIND_TOO_MANY_REDIRECTS;
    // Only the final answer's body is the document.
    QTest::newRow("redirect with a body of its own") << RouteMaker([](LoopbackServer& s) {
        s.set_route(QStringLiteral("/moved"), Route::ok(QByteArray("{\"a\":[]}")));
        Route r = Route::redirect(s.url(QStringLiteral("/moved")), 301);
        r.body = Body::bytes("<html>moved</html>");
        return r;
    }) << 10.0 << QString();
    QTest::newRow("latin-1 document")
        << with(Body::bytes("{\"notes\":\"caf\xE9\"}"), Framing::ContentLength) << 10.0
        << KIND_INVALID_ENCODING;
    QTest::newRow("binary garbage") << with(Body::pattern(1024 * 1024), Framing::ContentLength)
                                    << 10.0 << KIND_INVALID_ENCODING;
    QTest::newRow("50 MB manifest")
        << with(manifest_of_size(MB50), Framing::ContentLength) << 10.0 << KIND_TOO_LARGE;
    QTest::newRow("50 MB manifest, chunked")
        << with(manifest_of_size(MB50), Framing::Chunked) << 10.0 << KIND_TOO_LARGE;
    QTest::newRow("largest manifest")
        << with(manifest_of_size(MAX_MANIFEST_BYTES), Framing::Chunked) << 10.0 << QString();
    QTest::newRow("one byte more") << with(manifest_of_size(MAX_MANIFEST_BYTES + 1),
        Framing::Chunked) << 10.0 << KIND_TOO_LARGE;
}

void TestManifestHostile::hostile_servers()
{
    QFETCH(RouteMaker, make);
    QFETCH(double, timeout);
    QFETCH(QString, kind);
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(PATH, make(server));
    QElapsedTimer clock;
    clock.start();
    const JsonBody r = fetch_manifest_json(server.url(PATH).toString(), timeout);
    // Ends by itself, whatever the server does.
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2((r.error ? r.error->kind : QString()) == kind,
        qPrintable(r.error ? r.error->text() : QStringLiteral("success")));
    if (r.error) {
        QVERIFY(!r.error->message.isEmpty());
    } else if (r.value.contains("a")) {
        QCOMPARE(r.value, Json::parse("{\"a\":[]}"));
    } else {
        const QString notes = jov::text_form(r.value["projects"][0]["notes"]);
        QVERIFY(notes.size() > MAX_MANIFEST_BYTES - 100);
    }
    // Qt follows 50 redirects, and sends a request again when its connection closes before
    // the answer is read (each of ours closes right after the answer): never more than three
    // sends per hop.
    if (kind == KIND_TOO_MANY_REDIRECTS)
        QVERIFY2(server.request_count(PATH) <= 3 * 51,
            qPrintable(QString::number(server.request_count(PATH))));
}

void TestManifestHostile::window_thread_runs_during_a_huge_manifest()
{
    // The fetch holds in the middle of a 50 MB body until this thread lets it go on: it can
    // only get that far while this thread keeps handling events.
    LoopbackServer server;
    QVERIFY(server.start());
    Route route = Route::ok(manifest_of_size(MB50), "application/json");
    route.framing = Framing::NoLength;
    route.pause_at = 4 * 1024 * 1024;
    server.set_route(PATH, route);
    QSignalSpy paused(&server, &LoopbackServer::paused);
    Receiver receiver;
    std::unique_ptr<ManifestFetch> fetch
        = start_manifest_fetch(&receiver, &Receiver::on_finished, server.url(PATH).toString(), 5.0);
    QVERIFY(paused.wait(10000));
    QCOMPARE(receiver.calls, 0);
    server.release();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.calls, 1, 20000);
    QVERIFY(!receiver.success);
    QVERIFY2(receiver.payload.toString().startsWith(KIND_TOO_LARGE + QStringLiteral(": ")),
        qPrintable(receiver.payload.toString()));
    QTRY_VERIFY_WITH_TIMEOUT(fetch->is_finished(), 5000);
}

QTEST_MAIN(TestManifestHostile)
#include "tst_manifest_hostile.moc"

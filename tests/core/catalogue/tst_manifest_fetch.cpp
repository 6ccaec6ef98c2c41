// The manifest fetch and its worker against a real loopback HTTP(S) server.
#include "core/catalogue/manifest_fetch.h"
#include "core/catalogue/manifest_worker.h"
#include "core/catalogue/signing_times.h"
#include "support/json_print.h"
#include "support/loopback_server.h"
#include "support/minisign_signer.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace jov;
using namespace jov::test;

namespace {

// Equals the path that compute_manifest_url adds to a base address; the signature tests add
// ".minisig" to it.
const QString PATH = QStringLiteral("/v2/content/manifest.json");

// Route settings a table row can carry.
struct RouteCase {
    // The defaults describe a plain 200 answer with a Content-Length, so a row names just what it
    // changes. Designated initializers must follow the order of these fields.
    int status = 200;
    QByteArray body;
    Framing framing = Framing::ContentLength;
    qint64 piece_size = 64 * 1024;
    int piece_delay_ms = 0;
    // A value of -1 leaves the stall and the early close switched off; the rows that use them give
    // a number of body bytes, such as 10.
    qint64 stall_at = -1;
    qint64 close_at = -1;
    bool stall_before_headers = false;
};

Route make_route(const RouteCase& s)
{
    // Starts from an ordinary good answer, so whatever a RouteCase does not carry keeps the value
    // that Route::ok gives it.
    Route r = Route::ok(s.body);
    r.status = s.status;
    r.framing = s.framing;
    r.piece_size = s.piece_size;
    r.piece_delay_ms = s.piece_delay_ms;
    r.stall_at = s.stall_at;
    r.close_at = s.close_at;
    r.stall_before_headers = s.stall_before_headers;
    return r;
}

// The error's kind, or "" on success.
QString kind_of(const JsonBody& r)
{
    // Tests compare this with QString(), which equals an empty string, so an error without a kind
    // would look like success.
    return r.error ? r.error->kind : QString();
}

// A signature file with one of its four lines replaced.
QByteArray with_line(const QByteArray& signature_file, int index, const QByteArray& line)
{
    // Index 1 is the signature and index 2 the comment that is signed along with it. The index is
    // not checked against the list, and a final line break survives, as the split leaves an empty
    // last element for the join.
    QList<QByteArray> lines = signature_file.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

// Signing and serving both use this one constant, because a signature covers the exact bytes:
// another blank or key order would break it even with the same JSON meaning.
const QByteArray SIGNED_MANIFEST = "{\"installer_version\":[\"2.0.7\"],\"projects\":[]}";

} // namespace

// Lets these types travel through table columns. It has to stand outside the unnamed namespace and
// before the first addColumn that uses the type.
Q_DECLARE_METATYPE(RouteCase)
Q_DECLARE_METATYPE(SignatureCheck)

class Receiver : public QObject {
    Q_OBJECT
public:
    // A count rather than a flag, so that a second report would show up.
    int calls = 0;
    bool success = false;
    QVariant payload;
    // Recorded inside the slot, so the test can tell whether the result was handed over to the
    // receiver's thread or handled on the worker's.
    QThread* thread_seen = nullptr;
public Q_SLOTS:
    void on_finished(bool ok, const QVariant& p)
    {
        ++calls;
        success = ok;
        payload = p;
        thread_seen = QThread::currentThread();
    }
};

// Most tests start a loopback server of their own, so routes and request counts do not carry over
// from one to the next. The two signers are members because the _data functions sign with them and
// the tests later check against the same keys.
class TestManifestFetch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void manifest_url_data();
    void manifest_url();
    void manifest_url_read_once();
    void fetch_data();
    void fetch();
    void sends_exactly_the_installer_headers();
    void only_web_addresses_are_fetched_data();
    void only_web_addresses_are_fetched();
    void redirect_to_other_scheme_refused();
    void unreachable_server();
    void https_untrusted_refused_then_trusted();
    void https_to_http_redirect_refused();
    void worker_reports_once_and_cleans_up_data();
    void worker_reports_once_and_cleans_up();
    void public_key_text_data();
    void public_key_text();
    void signature_address_data();
    void signature_address();
    void signed_catalogue_data();
    void signed_catalogue();
    void signed_catalogue_never_goes_back_in_time();
    void unsigned_catalogue_asks_for_no_signature();
    void worker_reports_a_bad_signature();

private:
    // The key whose public half the tests hand to the fetch; the other signer stands for a
    // stranger with a valid key of its own.
    MinisignSigner _signer;
    MinisignSigner _other_signer;
};

// Runs before the other slots, and a failure here keeps them from running, so they can take
// working keys for granted.
void TestManifestFetch::initTestCase()
{
    QVERIFY(_signer.is_valid());
    QVERIFY(_other_signer.is_valid());
    // The row expecting OtherKey depends on this: with equal key ids it would end as a changed
    // manifest instead.
    QVERIFY(_signer.key_id() != _other_signer.key_id());
}

void TestManifestFetch::manifest_url_data()
{
    QTest::addColumn<QString>("manifest_env");
    QTest::addColumn<QString>("base_env");
    QTest::addColumn<QString>("default_base");
    QTest::addColumn<QString>("expected");
    const QString def = QStringLiteral("https://catalogue.test");
    QTest::newRow("nothing set") << QString() << QString() << def
                                 << QStringLiteral(
                                        "https://catalogue.test/v2/content/manifest.json");
    QTest::newRow("base set") << QString() << QStringLiteral("http://127.0.0.1:8080") << def
                              << QStringLiteral("http://127.0.0.1:8080/v2/content/manifest.json");
    // All the trailing slashes go, not just one, or the joined address would contain an empty path
    // segment.
    QTest::newRow("three trailing slashes")
        << QString() << QStringLiteral("https://h.test/x///") << def
        << QStringLiteral("https://h.test/x/v2/content/manifest.json");
    QTest::newRow("default with slash")
        << QString() << QString() << QStringLiteral("https://d.test/")
        << QStringLiteral("https://d.test/v2/content/manifest.json");
    // A full manifest address outranks the base and is used as it stands, with its blanks and its
    // final slash; only base addresses are tidied.
    QTest::newRow("manifest url wins, unchanged")
        << QStringLiteral(" http://m.test/a.json/ ") << QStringLiteral("https://ignored.test")
        << def << QStringLiteral(" http://m.test/a.json/ ");
}

void TestManifestFetch::manifest_url()
{
    QFETCH(QString, manifest_env);
    QFETCH(QString, base_env);
    QFETCH(QString, default_base);
    QFETCH(QString, expected);
    // The environment values come in as arguments, so these rows leave the process environment and
    // the remembered address alone.
    QCOMPARE(compute_manifest_url(manifest_env, base_env, default_base), expected);
}

// Works only while nothing in this process has asked for MANIFEST_URL() before, since the first
// call fixes the answer for good. The empty JOV_MANIFEST_URL counts as not set, which is why the
// base address is used.
void TestManifestFetch::manifest_url_read_once()
{
    // The environment is read on first use; later changes have no effect.
    qputenv("JOV_MANIFEST_URL", "");
    qputenv("JOV_HANDLER_BASE", "http://base.test//");
    const QString first = MANIFEST_URL();
    QCOMPARE(first, QStringLiteral("http://base.test/v2/content/manifest.json"));
    // Would outrank the base if the environment were read again, so an unchanged answer proves
    // that the first one was kept.
    qputenv("JOV_MANIFEST_URL", "http://other.test/m.json");
    QCOMPARE(MANIFEST_URL(), first);
    qunsetenv("JOV_MANIFEST_URL");
    qunsetenv("JOV_HANDLER_BASE");
}

void TestManifestFetch::fetch_data()
{
    QTest::addColumn<RouteCase>("route_case");
    // In seconds, and it limits a single wait without data rather than the whole transfer.
    QTest::addColumn<double>("timeout");
    QTest::addColumn<QString>("kind"); // "" for success
    QTest::addColumn<QByteArray>("value"); // expected JSON on success

    const QByteArray manifest = "{\"installer_version\":[\"2.0.7\"],\"n\":2.0}";
    QTest::newRow("200 object") << RouteCase { .body = manifest } << 6.0 << QString() << manifest;
    QTest::newRow("200 array") << RouteCase { .body = "[]" } << 6.0 << QString()
                               << QByteArray("[]");
    QTest::newRow("200 string") << RouteCase { .body = "\"text\"" } << 6.0 << QString()
                                << QByteArray("\"text\"");
    // 204 is a success status, so the fetch goes on to the body and fails there, on the empty
    // text, instead of reporting an HTTP error.
    QTest::newRow("204 empty body is no JSON")
        << RouteCase { .status = 204 } << 6.0 << KIND_INVALID_JSON << QByteArray();
    // Chunks of five bytes cut through keys and numbers, so the body must be put together before
    // it is parsed.
    QTest::newRow("chunked") << RouteCase {
        .body = manifest, .framing = Framing::Chunked, .piece_size = 5
    } << 6.0 << QString() << manifest;
    QTest::newRow("no length") << RouteCase { .body = manifest, .framing = Framing::NoLength }
                               << 6.0 << QString() << manifest;
    // 28 pieces 100 ms apart take longer than the 1.5 s time-out, but no single wait does (with
    // room for a process starved for a moment under load).
    QTest::newRow("slow but steady") << RouteCase { .body = QByteArray(" ").repeated(25) + "[1]",
        .framing = Framing::Chunked,
        .piece_size = 1,
        .piece_delay_ms = 100 } << 1.5
                                     << QString() << QByteArray("[1]");
    // The body is valid JSON, which shows that the status decides and a parsable error answer is
    // not taken for a manifest.
    QTest::newRow("404") << RouteCase { .status = 404, .body = "{}" } << 6.0 << KIND_HTTP_ERROR
                         << QByteArray();
    QTest::newRow("500") << RouteCase { .status = 500, .body = "{}" } << 6.0 << KIND_HTTP_ERROR
                         << QByteArray();
    QTest::newRow("BOM") << RouteCase { .body = "\xEF\xBB\xBF{}" } << 6.0 << KIND_INVALID_JSON
                         << QByteArray();
    QTest::newRow("invalid UTF-8") << RouteCase { .body = "{\"a\":\"\xC0\xAF\"}" } << 6.0
                                   << KIND_INVALID_ENCODING << QByteArray();
    QTest::newRow("syntax error") << RouteCase { .body = "{\"a\":" } << 6.0 << KIND_INVALID_JSON
                                  << QByteArray();
    // Ten bytes arrive and then silence: headers and a started body must not switch the time-out
    // off.
    QTest::newRow("stall in the body")
        << RouteCase { .body = manifest, .stall_at = 10 } << 0.3 << KIND_TIMED_OUT << QByteArray();
    // Long enough for the server to have taken the request even when starved for a moment.
    QTest::newRow("stall before headers")
        << RouteCase { .body = manifest, .stall_before_headers = true } << 2.0 << KIND_TIMED_OUT
        << QByteArray();
    // The announced length makes the loss visible. Without one, a closed connection would be the
    // normal end of the body and the cut text would merely fail to parse.
    QTest::newRow("closed mid-body") << RouteCase { .body = manifest, .close_at = 10 } << 6.0
                                     << KIND_CONNECTION_FAILED << QByteArray();
}

void TestManifestFetch::fetch()
{
    QFETCH(RouteCase, route_case);
    QFETCH(double, timeout);
    QFETCH(QString, kind);
    QFETCH(QByteArray, value);
    // A new server for each row starts with no requests, which the count at the end relies on.
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(PATH, make_route(route_case));
    QElapsedTimer clock;
    clock.start();
    const JsonBody r = fetch_manifest_json(server.url(PATH).toString(), timeout);
    // Generous on purpose of load alone: the longest time-out in the table is 6 seconds.
    QVERIFY(clock.elapsed() < 15000); // never held up beyond its time-out
    QCOMPARE(kind_of(r), kind);
    if (kind.isEmpty()) {
        QCOMPARE(r.value, Json::parse(value.constData()));
        QCOMPARE(r.value.type(), Json::parse(value.constData()).type());
    } else {
        QVERIFY(!r.error->message.isEmpty());
    }
    if (route_case.status == 404)
        QVERIFY2(r.error->text().startsWith(
                     QStringLiteral("HTTP error: the server answered 404 Not Found")),
            qPrintable(r.error->text()));
    // A body without a length ends with the connection; Qt now and then takes that close for
    // a lost connection and sends the request once more, then reads the second answer.
    const int requests = server.request_count(PATH);
    QVERIFY2(requests == 1 || (route_case.framing == Framing::NoLength && requests == 2),
        qPrintable(QString::number(requests)));
}

void TestManifestFetch::sends_exactly_the_installer_headers()
{
    // The whole request list is examined, so a header added to the fetch later fails here until it
    // is listed.
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(PATH, Route::ok(QByteArray("{}")));
    QCOMPARE(kind_of(fetch_manifest_json(server.url(PATH).toString())), QString());
    const QList<ReceivedRequest> got = server.requests();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].method, QByteArray("GET"));
    QCOMPARE(got[0].target, PATH.toUtf8());
    QCOMPARE(got[0].header("User-Agent"), QByteArray("JOV-Installer-Wizard/2.0"));
    QCOMPARE(got[0].header("Accept"), QByteArray("application/json"));
    // Everything else is what the HTTP client adds by itself.
    const QList<QByteArray> own_of_client
        = { "host", "connection", "accept-encoding", "accept-language", "user-agent", "accept" };
    // Header names are case-insensitive, so they are lowered to match the list, which must stay in
    // lower case.
    for (const auto& h : got[0].headers)
        QVERIFY2(own_of_client.contains(h.first.toLower()), h.first.constData());
    // Adds one for each matching name. Looking up a single header by name would not reveal that
    // the HTTP client had sent its own User-Agent beside the installer's.
    int user_agents = 0;
    for (const auto& h : got[0].headers)
        user_agents += h.first.compare("User-Agent", Qt::CaseInsensitive) == 0;
    QCOMPARE(user_agents, 1);
}

void TestManifestFetch::only_web_addresses_are_fetched_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    // Read as a URL, the drive letter looks like a scheme, so the path must be refused as an
    // unknown scheme and not opened as a file.
    QTest::newRow("windows path") << QStringLiteral("C:\\Windows\\win.ini");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/manifest.json");
    QTest::newRow("data") << QStringLiteral("data:application/json,{}");
    QTest::newRow("empty") << QString();
    // The scheme is allowed, but without a host there is nothing to connect to, so it must fail as
    // an address and not as a connection.
    QTest::newRow("no host") << QStringLiteral("http:///v2/content/manifest.json");
    QTest::newRow("relative") << QStringLiteral("/v2/content/manifest.json");
}

void TestManifestFetch::only_web_addresses_are_fetched()
{
    QFETCH(QString, url);
    // No server is started: the expected kind shows that the address was turned down by itself and
    // not by a failed connection.
    const JsonBody r = fetch_manifest_json(url, 1.0);
    QCOMPARE(kind_of(r), KIND_UNSUPPORTED_ADDRESS);
    QVERIFY(r.error->text().startsWith(QStringLiteral("Unsupported address: ")));
}

void TestManifestFetch::redirect_to_other_scheme_refused()
{
    LoopbackServer server;
    QVERIFY(server.start());
    // The first route leads to the second and that one to the manifest path, with a permanent and
    // a temporary redirect status.
    server.set_route(QStringLiteral("/a"), Route::redirect(server.url(QStringLiteral("/b")), 301));
    server.set_route(QStringLiteral("/b"), Route::redirect(server.url(PATH), 307));
    server.set_route(PATH, Route::ok(QByteArray("{\"ok\":true}")));
    server.set_route(
        QStringLiteral("/file"), Route::redirect(QUrl(QStringLiteral("file:///etc/passwd"))));
    // Two hops on http are followed.
    const JsonBody followed = fetch_manifest_json(server.url(QStringLiteral("/a")).toString(), 2.0);
    QCOMPARE(kind_of(followed), QString());
    QCOMPARE(followed.value, Json::parse("{\"ok\":true}"));
    // A redirect to a local file is not.
    const JsonBody refused
        = fetch_manifest_json(server.url(QStringLiteral("/file")).toString(), 2.0);
    // The same kind as for a file address given directly, so the target of a redirect is held to
    // the same rule as the first address.
    QCOMPARE(kind_of(refused), KIND_UNSUPPORTED_ADDRESS);
}

void TestManifestFetch::unreachable_server()
{
    LoopbackServer server;
    QVERIFY(server.start());
    // Taken while the server still runs, as its address includes the port it listens on. Starting
    // and stopping it gives a port that was just in use and now has no listener.
    const QString url = server.url(PATH).toString();
    server.stop(); // nothing listens there any more
    const JsonBody r = fetch_manifest_json(url, 2.0);
    QCOMPARE(kind_of(r), KIND_CONNECTION_FAILED);
    QVERIFY2(r.error->message.contains(url), qPrintable(r.error->text()));
}

void TestManifestFetch::https_untrusted_refused_then_trusted()
{
    JOV_SKIP_WITHOUT_HTTPS();
    LoopbackServer server(LoopbackServer::Https);
    QVERIFY2(server.start(), "no test certificate (is openssl installed?)");
    server.set_route(PATH, Route::ok(QByteArray("{\"installer_version\":[\"2.0.7\"]}")));
    // Must come before the certificate is accepted below, or there would be no refusal to see.
    const JsonBody refused = fetch_manifest_json(server.url(PATH).toString(), 3.0);
    QCOMPARE(kind_of(refused), KIND_SECURE_CONNECTION_FAILED);
    // The reason has to reach the message; the test certificate is self-signed, and looking for
    // that one word avoids depending on the full wording.
    QVERIFY2(
        refused.error->message.contains(QStringLiteral("self")), qPrintable(refused.error->text()));

    // Needs a name: an unnamed temporary would be gone before the next fetch.
    TrustTestCertificate trust;
    const JsonBody accepted = fetch_manifest_json(server.url(PATH).toString(), 3.0);
    QCOMPARE(kind_of(accepted), QString());
    QCOMPARE(member(accepted.value, "installer_version"), Json::parse("[\"2.0.7\"]"));
    // The last request is the one from the accepted fetch, whatever the refused attempt left in
    // the list.
    QVERIFY(server.requests().constLast().tls);
    QCOMPARE(
        server.requests().constLast().header("User-Agent"), QByteArray("JOV-Installer-Wizard/2.0"));
}

void TestManifestFetch::https_to_http_redirect_refused()
{
    JOV_SKIP_WITHOUT_HTTPS();
    TrustTestCertificate trust;
    LoopbackServer secure(LoopbackServer::Https);
    LoopbackServer plain;
    QVERIFY(secure.start());
    QVERIFY(plain.start());
    // Both servers offer a good manifest on the same path, so a refusal can come only from the
    // redirect. "/down" leads from HTTPS to HTTP, and "/up" leads to HTTPS from either server.
    plain.set_route(PATH, Route::ok(QByteArray("{}")));
    secure.set_route(PATH, Route::ok(QByteArray("{\"from\":\"https\"}")));
    secure.set_route(QStringLiteral("/down"), Route::redirect(plain.url(PATH), 302));
    secure.set_route(QStringLiteral("/up"), Route::redirect(secure.url(PATH), 302));
    plain.set_route(QStringLiteral("/up"), Route::redirect(secure.url(PATH), 301));

    const JsonBody down = fetch_manifest_json(secure.url(QStringLiteral("/down")).toString(), 3.0);
    QCOMPARE(kind_of(down), KIND_INSECURE_REDIRECT);
    // The message starts with the address that sent the redirect, which tells the reader whose
    // answer was at fault.
    QVERIFY2(down.error->message.startsWith(secure.url(QStringLiteral("/down")).toString()),
        qPrintable(down.error->text()));
    QCOMPARE(plain.request_count(PATH), 0); // the unencrypted address was never asked
    // https → https and http → https are fine.
    QCOMPARE(
        kind_of(fetch_manifest_json(secure.url(QStringLiteral("/up")).toString(), 3.0)), QString());
    const JsonBody up = fetch_manifest_json(plain.url(QStringLiteral("/up")).toString(), 3.0);
    QCOMPARE(kind_of(up), QString());
    QCOMPARE(up.value, Json::parse("{\"from\":\"https\"}"));
}

void TestManifestFetch::worker_reports_once_and_cleans_up_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("prefix"); // of the failure text
    QTest::newRow("success") << 200 << true << QString();
    QTest::newRow("404") << 404 << false << QStringLiteral("HTTP error: ");
}

void TestManifestFetch::worker_reports_once_and_cleans_up()
{
    QFETCH(int, status);
    QFETCH(bool, success);
    QFETCH(QString, prefix);
    LoopbackServer server;
    QVERIFY(server.start());
    Route route = Route::ok(QByteArray("{\"a\":2.0}"));
    route.status = status;
    server.set_route(PATH, route);
    // Declared before the fetch, as is the flag below. Locals go in reverse order, so both still
    // exist while the fetch shuts its thread down.
    Receiver receiver;
    bool thread_finished = false;
    std::unique_ptr<ManifestFetch> fetch = start_manifest_fetch(&receiver, &Receiver::on_finished,
        server.url(PATH).toString(), 3.0, [&thread_finished] { thread_finished = true; });
    QVERIFY(fetch->thread() && fetch->worker());
    // A QPointer turns null when its object is deleted, so the end of the test can check the
    // clean-up without touching freed memory.
    const QPointer<QThread> thread = fetch->thread();
    const QPointer<ManifestWorker> worker = fetch->worker();
    // Waits with the event loop running. The report crosses threads as a queued call, and a
    // blocking wait would keep it from being delivered.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.calls, 1, 10000);
    QCOMPARE(receiver.thread_seen, QThread::currentThread()); // handled on the GUI thread
    QCOMPARE(receiver.success, success);
    if (success) {
        const std::optional<Json> value = json_from_variant(receiver.payload);
        QVERIFY(value.has_value());
        // Prints "2.0" and not "2": the number is still a floating-point one after its way through
        // the variant and between the threads.
        QCOMPARE(jov::text_form((*value)["a"]), QStringLiteral("2.0"));
    } else {
        // On failure the payload is the finished text for the player and no longer an error with a
        // kind, so only the text can be compared.
        QCOMPARE(receiver.payload.typeId(), QMetaType::QString);
        QVERIFY2(receiver.payload.toString().startsWith(prefix),
            qPrintable(receiver.payload.toString()));
    }
    // The thread quits on its own; both objects go with their owner.
    QTRY_VERIFY_WITH_TIMEOUT(thread_finished, 5000);
    QVERIFY(fetch->is_finished());
    // Deleting the owner must delete the thread and the worker at once, as no event loop runs
    // before the next check.
    fetch.reset();
    QVERIFY(thread.isNull() && worker.isNull());
    // Counted again after the clean-up, so that a late second report from the shutdown would be
    // noticed.
    QCOMPARE(receiver.calls, 1);
}

void TestManifestFetch::public_key_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    const QString text = _signer.public_key_text();
    // The text holds a comment line and then the key line; index 1 is the key.
    const QString line = text.split(QLatin1Char('\n')).at(1);
    QTest::newRow("with comment") << text << true;
    QTest::newRow("line alone") << line << true;
    QTest::newRow("blanks and CRLF") << QStringLiteral("\r\n  %1 \r\n").arg(line) << true;
    QTest::newRow("empty") << QString() << false;
    // Forty characters are still well-formed base64, but they decode to 30 bytes where a key has
    // 42: two for the algorithm, eight for the key id and 32 for the key.
    QTest::newRow("cut short") << line.left(40) << false;
    // Only the two algorithm bytes change; the key id and the key behind them stay intact. "ED"
    // marks a pre-hashed signature, while a public key has to say "Ed".
    QTest::newRow("signature algorithm")
        << QString::fromLatin1(("ED" + QByteArray::fromBase64(line.toLatin1()).mid(2)).toBase64())
        << false;
    QTest::newRow("two keys") << line + QLatin1Char('\n') + line << false;
    // With "RW" in front this has the 56 characters of a real key line, so the length alone does
    // not give it away.
    QTest::newRow("not base64") << QStringLiteral("RW%1").arg(QString(54, QLatin1Char('!')))
                                << false;
}

void TestManifestFetch::public_key_text()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<MinisignPublicKey> key = parse_minisign_public_key(text);
    QCOMPARE(key.has_value(), valid);
    if (valid) {
        QCOMPARE(key->key_id, _signer.key_id());
        // An Ed25519 public key is 32 bytes; the algorithm mark and the key id must have been
        // split off.
        QCOMPARE(key->key.size(), 32);
    }
}

void TestManifestFetch::signature_address_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("signature");
    QTest::newRow("plain") << QStringLiteral("https://c.test/v2/content/manifest.json")
                           << QStringLiteral("https://c.test/v2/content/manifest.json.minisig");
    // The suffix belongs to the path, so it goes before the query. Added to the end of the whole
    // address it would change the channel's value instead.
    QTest::newRow("query stays, fragment goes")
        << QStringLiteral("https://c.test/m.json?channel=beta#top")
        << QStringLiteral("https://c.test/m.json.minisig?channel=beta");
    // The escaped blank must come out as %20, neither decoded to a blank nor escaped again to
    // %2520.
    QTest::newRow("escaped path") << QStringLiteral("http://127.0.0.1:8/a%20b.json")
                                  << QStringLiteral("http://127.0.0.1:8/a%20b.json.minisig");
}

void TestManifestFetch::signature_address()
{
    QFETCH(QString, manifest);
    QFETCH(QString, signature);
    QCOMPARE(
        signature_url(QUrl(manifest, QUrl::StrictMode)).toString(QUrl::FullyEncoded), signature);
}

void TestManifestFetch::signed_catalogue_data()
{
    QTest::addColumn<int>("signature_status");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<SignatureCheck>("check");

    const QByteArray good = _signer.sign(SIGNED_MANIFEST);
    // Leaves the function before any row is added, since the rows below are cut and altered copies
    // of this signature.
    QVERIFY(!good.isEmpty());
    QTest::newRow("good") << 200 << good << SignatureCheck::Valid;
    // A copy, because replace() changes the array in place and later rows need the original line
    // ends.
    QByteArray crlf = good;
    QTest::newRow("good, CRLF line ends")
        << 200 << crlf.replace("\n", "\r\n") << SignatureCheck::Valid;
    QTest::newRow("wrong key") << 200 << _other_signer.sign(SIGNED_MANIFEST)
                               << SignatureCheck::OtherKey;
    // Another key that claims our key id: the key id alone proves nothing.
    const QByteArray forged = _other_signer.sign(SIGNED_MANIFEST);
    // The decoded line holds two algorithm bytes, eight key id bytes and then the signature. The
    // row keeps bytes 0 and 1, puts in the expected id and goes on from byte 10, so the id matches
    // and the signature itself must fail.
    const QByteArray forged_blob = QByteArray::fromBase64(forged.split('\n').at(1));
    QTest::newRow("wrong key with our key id")
        << 200
        << with_line(
               forged, 1, (forged_blob.left(2) + _signer.key_id() + forged_blob.mid(10)).toBase64())
        << SignatureCheck::ManifestChanged;
    QByteArray other_manifest = SIGNED_MANIFEST;
    other_manifest.replace("2.0.7", "2.0.6");
    // The signature is genuine and from the right key, but made for version 2.0.6 while the server
    // hands out 2.0.7.
    QTest::newRow("changed manifest")
        << 200 << _signer.sign(other_manifest) << SignatureCheck::ManifestChanged;
    // The manifest's own signature still matches. The comment has a second signature, on the
    // file's last line, and that is the one that fails, hence a result of its own.
    QTest::newRow("changed trusted comment")
        << 200 << with_line(good, 2, "trusted comment: timestamp:1800000000")
        << SignatureCheck::CommentChanged;
    // The expected check is only a filler here: signed_catalogue() needs it to differ from Valid
    // and then tests the message about the missing signature.
    QTest::newRow("unsigned (404)") << 404 << QByteArray() << SignatureCheck::Malformed;
    QTest::newRow("truncated") << 200 << good.left(good.size() / 2) << SignatureCheck::Malformed;
    // Dropping four characters removes one whole base64 group, so the line still decodes but is
    // too short.
    QTest::newRow("signature line cut")
        << 200 << with_line(good, 1, good.split('\n').at(1).chopped(4))
        << SignatureCheck::Malformed;
    // The key and the manifest are right; the older form that signs the file without hashing it
    // first is refused all the same.
    QTest::newRow("legacy non-pre-hashed")
        << 200 << _signer.sign(SIGNED_MANIFEST, "timestamp:1700000000", true)
        << SignatureCheck::LegacyUnhashed;
    QTest::newRow("garbage") << 200 << pattern_bytes(0, 300) << SignatureCheck::Malformed;
    // The comment was changed too, so Malformed instead of CommentChanged shows that the size is
    // judged before the signatures.
    QTest::newRow("larger than a signature")
        << 200 << with_line(good, 2, "trusted comment: " + QByteArray(20000, 'x'))
        << SignatureCheck::Malformed;
}

void TestManifestFetch::signed_catalogue()
{
    QFETCH(int, signature_status);
    QFETCH(QByteArray, signature);
    QFETCH(SignatureCheck, check);
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(PATH, Route::ok(SIGNED_MANIFEST));
    const QString signature_path = PATH + QStringLiteral(".minisig");
    // For any other status the route is left out, so the server has nothing to give for that path.
    if (signature_status == 200)
        server.set_route(signature_path, Route::ok(signature, "text/plain"));
    const JsonBody r
        = fetch_manifest_json(server.url(PATH).toString(), 3.0, _signer.public_key_text());
    QCOMPARE(server.request_count(PATH), 1);
    // One request also in the failing rows: a bad or missing signature is not asked for again.
    QCOMPARE(server.request_count(signature_path), 1);
    QCOMPARE(server.requests().constLast().header("User-Agent"), USER_AGENT);
    if (check == SignatureCheck::Valid) {
        QCOMPARE(kind_of(r), QString());
        QCOMPARE(r.value, Json::parse(SIGNED_MANIFEST.constData()));
        return;
    }
    QCOMPARE(kind_of(r), KIND_BAD_SIGNATURE);
    QVERIFY(r.value.is_null()); // nothing of the manifest gets through
    QVERIFY2(
        r.error->text().startsWith(QStringLiteral("The catalogue's signature does not match: ")),
        qPrintable(r.error->text()));
    if (signature_status == 404)
        QVERIFY2(r.error->message.startsWith(QStringLiteral("there is no signature (")),
            qPrintable(r.error->text()));
    else
        QCOMPARE(r.error->message, signature_check_message(check));
}

void TestManifestFetch::signed_catalogue_never_goes_back_in_time()
{
    // Its own state folder: the times kept are this test's alone.
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QByteArray old_state = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    // Runs on each way out, including the early return of a failed check, so later tests do not
    // keep using this folder. Being declared after the folder, it also runs before the folder is
    // removed.
    const auto put_back = qScopeGuard([&old_state] { qputenv("XDG_STATE_HOME", old_state); });

    LoopbackServer server;
    QVERIFY(server.start());
    const QString path = QStringLiteral("/replay/manifest.json");
    // Signs the same manifest afresh with the given comment and swaps the signature on the server,
    // so nothing but the signed time differs between calls.
    const auto fetch_signed_at = [&](const QByteArray& comment) {
        server.set_route(path + QStringLiteral(".minisig"),
            Route::ok(_signer.sign(SIGNED_MANIFEST, comment), "text/plain"));
        return fetch_manifest_json(server.url(path).toString(), 3.0, _signer.public_key_text());
    };
    server.set_route(path, Route::ok(SIGNED_MANIFEST));
    const QByteArray newer = QByteArrayLiteral("timestamp:1800000000\tfile:manifest.json\thashed");
    const QByteArray older = QByteArrayLiteral("timestamp:1700000000\tfile:manifest.json\thashed");
    // No time is known for this address yet, so the fetch is accepted and 1800000000 is kept as
    // the mark for the calls that follow.
    QCOMPARE(kind_of(fetch_signed_at(newer)), QString());
    // The same one again is fine; an older one is a stale mirror or a replay.
    QCOMPARE(kind_of(fetch_signed_at(newer)), QString());
    // The signature itself is good; 1700000000 lies before the kept 1800000000, and that alone
    // makes it fail.
    const JsonBody replayed = fetch_signed_at(older);
    QCOMPARE(kind_of(replayed), KIND_OUTDATED_CATALOGUE);
    QCOMPARE(replayed.error->cause, FailureCause::catalogue_outdated);
    QVERIFY(replayed.value.is_null());
    QVERIFY2(replayed.error->message.contains(QStringLiteral("a mirror may be out of date")),
        qPrintable(replayed.error->text()));
    // Once a time is known, a signature that names none is no proof of being newer.
    QCOMPARE(kind_of(fetch_signed_at(QByteArrayLiteral("no time here"))), KIND_OUTDATED_CATALOGUE);
    // Another address has its own history.
    server.set_route(QStringLiteral("/other.json"), Route::ok(SIGNED_MANIFEST));
    // The older time again, with the same key and the same server. It passes because the path
    // differs and no time is kept for that address.
    server.set_route(QStringLiteral("/other.json.minisig"),
        Route::ok(_signer.sign(SIGNED_MANIFEST, older), "text/plain"));
    QCOMPARE(kind_of(fetch_manifest_json(server.url(QStringLiteral("/other.json")).toString(), 3.0,
                 _signer.public_key_text())),
        QString());
    // Nothing of the address is kept in clear.
    QFile kept(signing_times_path());
    // Checked first, because a file that did not open would read as empty and the search below
    // would pass for the wrong reason.
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(!kept.readAll().contains("replay"));
}

void TestManifestFetch::unsigned_catalogue_asks_for_no_signature()
{
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(PATH, Route::ok(SIGNED_MANIFEST));
    // An empty key switches the signature check off. The single request counted next shows that no
    // ".minisig" file was asked for.
    const JsonBody r = fetch_manifest_json(server.url(PATH).toString(), 3.0, QString());
    QCOMPARE(kind_of(r), QString());
    QCOMPARE(server.requests().size(), 1);
    // A key that is no minisign key refuses every manifest rather than letting it through.
    const JsonBody refused
        = fetch_manifest_json(server.url(PATH).toString(), 3.0, QStringLiteral("RWnot-a-key"));
    // Only an empty key means unsigned; a text that cannot be read as a key must not fall back to
    // that.
    QCOMPARE(kind_of(refused), KIND_BAD_SIGNATURE);
    QCOMPARE(refused.error->message, signature_check_message(SignatureCheck::NoKey));
}

void TestManifestFetch::worker_reports_a_bad_signature()
{
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(PATH, Route::ok(SIGNED_MANIFEST));
    server.set_route(PATH + QStringLiteral(".minisig"),
        Route::ok(_other_signer.sign(SIGNED_MANIFEST), "text/plain"));
    ManifestWorker worker(server.url(PATH).toString(), 3.0, _signer.public_key_text());
    QSignalSpy spy(&worker, &ManifestWorker::finished);
    // Called directly, without a thread, so the signal is emitted before run() returns and the spy
    // can be read at once.
    worker.run();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    // The worker passes on the joined text, a fixed opening followed by the reason, so the player
    // learns that another key signed the manifest.
    QCOMPARE(spy.at(0).at(1).toString(),
        QStringLiteral("The catalogue's signature does not match: %1")
            .arg(signature_check_message(SignatureCheck::OtherKey)));
}

// Creates the application object that the event loop needs, on which the network access and the
// queued worker report depend.
QTEST_MAIN(TestManifestFetch)
#include "tst_manifest_fetch.moc"

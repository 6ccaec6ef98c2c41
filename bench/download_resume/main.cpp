// A 200 MiB build served by the loopback server, its connection cut once at 25 %, 50 % and
// 90 %: the install worker's download resumes it, and `curl -C -` is run again until it has the
// whole file, against the same server. Prints the bytes the server sent for each against the
// file's size, and each one's time against its own uncut download.
#include "core/install/download.h"

#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <optional>

using namespace jov;
using namespace jov::test;

namespace {

constexpr qint64 MIB = 1048576;

struct Figures {
    double seconds = 1e9;
    qint64 sent = 0; // body bytes the server sent
};

std::optional<Figures> ours(LoopbackServer& server, const QUrl& url, const QString& out,
    qint64 size, const QByteArray& sha256)
{
    QNetworkAccessManager network;
    const std::atomic_bool stop { false };
    DownloadSettings settings;
    settings.expected_size = size;
    settings.expected_sha256 = sha256;
    Download download(network, stop, settings);
    server.clear_requests();
    QElapsedTimer clock;
    clock.start();
    try {
        download.run(url, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        return std::nullopt;
    }
    Figures f { double(clock.nsecsElapsed()) / 1e9, server.body_bytes_sent() };
    QFile::remove(out);
    return f;
}

std::optional<Figures> curl(
    LoopbackServer& server, const QString& tool, const QUrl& url, const QString& out, qint64 size)
{
    server.clear_requests();
    QFile::remove(out);
    QElapsedTimer clock;
    clock.start();
    // curl ends with 18 (partial file) at a cut; it is started again with -C - until it has all.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QStringList args { QStringLiteral("-s"), QStringLiteral("-o"), out, url.toString() };
        if (attempt > 0)
            args.prepend(QStringLiteral("-")), args.prepend(QStringLiteral("-C"));
        if (QProcess::execute(tool, args) == 0)
            break;
    }
    Figures f { double(clock.nsecsElapsed()) / 1e9, server.body_bytes_sent() };
    const bool whole = QFileInfo(out).size() == size;
    QFile::remove(out);
    if (!whole)
        return std::nullopt;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (tool.isEmpty()) {
        std::fprintf(stderr, "curl not found\n");
        return 2;
    }
    LoopbackServer server;
    if (!server.start())
        return 2;
    const QTemporaryDir work(qEnvironmentVariable("JOV_BENCH_DIR", QDir::tempPath())
        + QStringLiteral("/jov-bench-XXXXXX"));
    if (!work.isValid())
        return 2;
    const qint64 size = qEnvironmentVariableIntValue("JOV_BENCH_SIZE_MIB") > 0
        ? qEnvironmentVariableIntValue("JOV_BENCH_SIZE_MIB") * MIB
        : 200 * MIB;
    bool rounds_given = false;
    const int asked = qEnvironmentVariableIntValue("JOV_BENCH_ROUNDS", &rounds_given);
    const int rounds = rounds_given && asked > 0 ? asked : 3;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 at = 0; at < size; at += 16 * MIB)
        hash.addData(pattern_bytes(at, std::min(16 * MIB, size - at)));
    const QByteArray sha256 = hash.result().toHex();
    const QString out = work.filePath(QStringLiteral("download.out"));

    struct Row {
        int percent;
        Figures ours, curl;
    };
    QList<Row> rows { { 0, {}, {} }, { 25, {}, {} }, { 50, {}, {} }, { 90, {}, {} } };
    for (Row& row : rows) {
        const QString path = QStringLiteral("/build-%1.asar").arg(row.percent);
        Route route = Route::ok(Body::pattern(size));
        route.piece_size = 256 * 1024;
        route.ranges = true;
        route.headers.append({ QByteArrayLiteral("ETag"), QByteArrayLiteral("\"bench\"") });
        if (row.percent > 0)
            route.cuts = { size * row.percent / 100 };
        for (int round = 0; round < rounds; ++round) {
            // A route's cuts count its requests: set anew before each download.
            server.set_route(path, route);
            const auto o = ours(server, server.url(path), out, size, sha256);
            server.set_route(path, route);
            const auto c = curl(server, tool, server.url(path), out, size);
            if (!o || !c) {
                std::fprintf(stderr, "a download cut at %d %% failed\n", row.percent);
                return 1;
            }
            // The best of the rounds: the machine is shared and noise only ever slows down.
            if (o->seconds < row.ours.seconds)
                row.ours = *o;
            if (c->seconds < row.curl.seconds)
                row.curl = *c;
        }
    }

    const Row& uncut = rows.first();
    std::printf("resumed downloads of a %lld MiB build, best of %d rounds\n", size / MIB, rounds);
    std::printf("%6s | %10s %9s %9s | %10s %9s %9s | %9s\n", "cut at", "ours sent", "ours s",
        "vs uncut", "curl sent", "curl s", "vs uncut", "ours/curl");
    for (const Row& row : rows) {
        std::printf("%5d%% | %10.3f %9.3f %9.2f | %10.3f %9.3f %9.2f | %9.2f\n", row.percent,
            double(row.ours.sent) / double(size), row.ours.seconds,
            row.ours.seconds / uncut.ours.seconds, double(row.curl.sent) / double(size),
            row.curl.seconds, row.curl.seconds / uncut.curl.seconds,
            row.ours.seconds / row.curl.seconds);
    }
    // The goals are on our own figures (the "ours" column); ratio is ours over curl's.
    for (const Row& row : rows) {
        if (row.percent == 0)
            continue;
        const double ours_sent = double(row.ours.sent) / double(size);
        const double curl_sent = double(row.curl.sent) / double(size);
        std::printf("RESULT\tresume cut at %d %% (bytes sent / file)\t%.3f\tcurl -C -\t%.3f\t%.2f\t"
                    "ours at most 1.01\n",
            row.percent, ours_sent, curl_sent, ours_sent / curl_sent);
        const double ours_time = row.ours.seconds / uncut.ours.seconds;
        const double curl_time = row.curl.seconds / uncut.curl.seconds;
        std::printf("RESULT\tresume cut at %d %% (time / uncut)\t%.2f\tcurl -C -\t%.2f\t%.2f\tours "
                    "at most 1.10\n",
            row.percent, ours_time, curl_time, ours_time / curl_time);
    }
    std::printf("sent: body bytes the server wrote over all attempts, over the file's size. vs "
                "uncut: time over the same tool's uncut download. ours/curl: time ratio.\n");
    return 0;
}

// Installs a 100 MiB and a 1 GiB archive from the loopback server with the install worker and
// fetches the same bodies with `curl -o` from the same server, side by side. Prints the
// throughput ratio against curl and the installer's peak resident memory for both sizes.
//
// Then the whole install as a player meets it: a 200 MiB build over a launcher whose own
// archive is 1 GiB, the first install (the launcher's archive digested and kept as the
// original) and a later one (over the first build), with the server as fast as loopback and
// paced to 50 and 12.5 MB/s (a 400 and a 100 Mbit line). Each against `curl -o` and `sync` of
// the same body at the same pace: on a real line everything but the transfer hides behind it.
//
// Each install runs in a child process (this program with --install), so its peak memory is
// its own and not the server's; with JOV_BENCH_TRACE=1 it prints the worker's log lines with
// the seconds since its start, to see where an install spends its time.
#include "core/install/asar_check.h"
#include "core/install/install_worker.h"

#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>

#include <sys/resource.h>

using namespace jov;
using namespace jov::test;

namespace {

constexpr qint64 MIB = 1048576;

struct InstallFigures {
    double transfer_s = 0; // "Starting download…" to the last piece written
    double download_s = 0; // "Starting download…" to "Download finished." (flush to disk included)
    double run_s = 0; // the whole run: download, backup, replace, flag
    long peak_rss_kib = 0;
};

// Child: one installation on a worker thread, as the installation page runs it.
int install_child(const QString& asar, const QString& url)
{
    auto* worker = new InstallWorker(asar, url, QStringLiteral("bench"), false);
    QThread thread;
    worker->moveToThread(&thread);
    QElapsedTimer run_clock;
    QElapsedTimer download_clock;
    double transfer_s = 0;
    double download_s = 0;
    // Timed on the worker's thread, where the lines and values are emitted.
    QObject::connect(
        worker, &InstallWorker::log, worker,
        [&](const QString& line) {
            if (qEnvironmentVariableIsSet("JOV_BENCH_TRACE"))
                std::fprintf(
                    stderr, "%8.3f %s\n", double(run_clock.nsecsElapsed()) / 1e9, qPrintable(line));
            if (line == QStringLiteral("Starting download…"))
                download_clock.start();
            else if (line == QStringLiteral("Download finished."))
                download_s = double(download_clock.nsecsElapsed()) / 1e9;
        },
        Qt::DirectConnection);
    QObject::connect(
        worker, &InstallWorker::progress, worker,
        [&](int) {
            if (download_clock.isValid() && download_s == 0)
                transfer_s = double(download_clock.nsecsElapsed()) / 1e9;
        },
        Qt::DirectConnection);
    bool ok = false;
    double run_s = 0;
    QObject::connect(&thread, &QThread::started, worker, &InstallWorker::run);
    QObject::connect(worker, &InstallWorker::finished, qApp, [&](bool success, const QString& m) {
        run_s = double(run_clock.nsecsElapsed()) / 1e9;
        ok = success;
        if (!success)
            std::fprintf(stderr, "install failed: %s\n", qPrintable(m));
        QCoreApplication::quit();
    });
    QObject::connect(worker, &InstallWorker::finished, &thread, &QThread::quit);
    run_clock.start();
    thread.start();
    QCoreApplication::exec();
    thread.quit(); // its own quit may still be queued behind the one that ended exec()
    thread.wait();
    delete worker;

    struct rusage usage { };
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.6f %.6f %.6f %ld\n", transfer_s, download_s, run_s, usage.ru_maxrss);
    return ok ? 0 : 1;
}

// One install in a child process over the archive at `asar`, its record below `root`.
std::optional<InstallFigures> install_over(
    const QString& root, const QString& asar, const QUrl& url, qint64 size)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ QStringLiteral("--install"), asar, url.toString() });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), root + QStringLiteral("/appdata"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 4 || QFileInfo(asar).size() != size)
        return std::nullopt;
    return InstallFigures { f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toLong() };
}

std::optional<InstallFigures> run_install(const QString& root, const QUrl& url, qint64 size)
{
    // A small current archive each time, so the backup step stays small.
    const FakeInstall install = make_fake_install(root);
    if (install.asar.isEmpty())
        return std::nullopt;
    const auto figures = install_over(root, install.asar, url, size);
    QFile::remove(install.asar);
    return figures;
}

// Seconds for curl to fetch the body into a file, and for a following fsync of that file.
std::optional<std::pair<double, double>> run_curl(
    const QString& curl, const QString& out, const QUrl& url, qint64 size)
{
    QElapsedTimer clock;
    clock.start();
    if (QProcess::execute(curl, { QStringLiteral("-s"), QStringLiteral("-o"), out, url.toString() })
        != 0)
        return std::nullopt;
    const double fetch_s = double(clock.nsecsElapsed()) / 1e9;
    clock.start();
    QProcess::execute(QStringLiteral("sync"), { out });
    const double sync_s = double(clock.nsecsElapsed()) / 1e9;
    const bool whole = QFileInfo(out).size() == size;
    QFile::remove(out);
    if (!whole)
        return std::nullopt;
    return std::make_pair(fetch_s, sync_s);
}

// Seconds for the archive check of a `size` archive written to `work`, best of `rounds`; the
// check reads the header, the index and the length, whatever the archive's size.
std::optional<double> archive_check_seconds(const QString& work, qint64 size, int rounds)
{
    const QString path = work + QStringLiteral("/checked.asar");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::nullopt;
        for (qint64 at = 0; at < size; at += 16 * MIB) {
            const QByteArray piece = archive_bytes(size, at, std::min(16 * MIB, size - at));
            if (f.write(piece) != piece.size())
                return std::nullopt;
        }
    }
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const ArchiveVerdict verdict = check_asar_file(path);
        best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
        if (verdict.check != ArchiveCheck::archive)
            return std::nullopt;
    }
    QFile::remove(path);
    return best;
}

// The whole install against curl and sync on one line speed (0: loopback's own pace).
struct LineRow {
    double mbps = 0;
    double curl_sync_s = 1e9, first_s = 1e9, later_s = 1e9;
};

bool measure_line(LoopbackServer& server, const QString& curl, const QString& work, LineRow& row,
    qint64 build_size, qint64 archive_size, int rounds)
{
    const QString path = QStringLiteral("/line-%1").arg(row.mbps);
    Route route = Route::ok(archive_body(build_size));
    route.piece_size = 256 * 1024;
    route.bytes_per_second = qint64(row.mbps * 1e6);
    server.set_route(path, route);
    const QUrl url = server.url(path);
    const QString root = work + QStringLiteral("/line");
    for (int round = 0; round < rounds; ++round) {
        const auto c = run_curl(curl, work + QStringLiteral("/curl.out"), url, build_size);
        const QString asar = launcher_with_archive(root, archive_size);
        if (!c || asar.isEmpty())
            return false;
        const auto first = install_over(root, asar, url, build_size);
        const auto later = first ? install_over(root, asar, url, build_size) : std::nullopt;
        if (!later)
            return false;
        row.curl_sync_s = std::min(row.curl_sync_s, c->first + c->second);
        row.first_s = std::min(row.first_s, first->run_s);
        row.later_s = std::min(row.later_s, later->run_s);
    }
    QDir(root).removeRecursively();
    return true;
}

int orchestrate()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl not found\n");
        return 2;
    }
    LoopbackServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 2;
    }
    const QTemporaryDir work(qEnvironmentVariable("JOV_BENCH_DIR", QDir::tempPath())
        + QStringLiteral("/jov-bench-XXXXXX"));
    if (!work.isValid())
        return 2;

    struct Row {
        qint64 size;
        double null_s = 1e9, curl_s = 1e9, curl_sync_s = 1e9, transfer_s = 1e9, download_s = 1e9,
               run_s = 1e9;
        long rss_kib = 0;
    };
    // JOV_BENCH_SIZES_MIB and JOV_BENCH_ROUNDS shorten a run while looking at one figure.
    QList<Row> rows;
    for (const QString& mib :
        qEnvironmentVariable("JOV_BENCH_SIZES_MIB", QStringLiteral("100,1024"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts))
        rows.append(Row { mib.toLongLong() * MIB });
    bool rounds_given = false;
    const int asked_rounds = qEnvironmentVariableIntValue("JOV_BENCH_ROUNDS", &rounds_given);
    const int rounds = rounds_given && asked_rounds > 0 ? asked_rounds : 3;
    for (Row& row : rows) {
        const QString path = QStringLiteral("/body-%1").arg(row.size);
        Route route = Route::ok(archive_body(row.size));
        route.piece_size = 256 * 1024;
        server.set_route(path, route);
        const QUrl url = server.url(path);
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            if (QProcess::execute(curl,
                    { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                        url.toString() })
                != 0)
                return 1;
            row.null_s = std::min(row.null_s, double(clock.nsecsElapsed()) / 1e9);
            const auto c = run_curl(curl, work.filePath(QStringLiteral("curl.out")), url, row.size);
            const auto i = run_install(work.filePath(QStringLiteral("install")), url, row.size);
            if (!c || !i) {
                std::fprintf(stderr, "a transfer of %lld bytes failed\n", row.size);
                return 1;
            }
            // The best of the rounds: the machine is shared and noise only ever slows down.
            row.curl_s = std::min(row.curl_s, c->first);
            row.curl_sync_s = std::min(row.curl_sync_s, c->first + c->second);
            row.transfer_s = std::min(row.transfer_s, i->transfer_s);
            row.download_s = std::min(row.download_s, i->download_s);
            row.run_s = std::min(row.run_s, i->run_s);
            row.rss_kib = std::max(row.rss_kib, i->peak_rss_kib);
        }
    }

    std::printf("install worker vs curl -o, same loopback server, best of %d rounds\n", rounds);
    std::printf("%9s %8s %8s %11s %9s %9s | %15s %20s %13s | %8s %8s\n", "", "server", "curl",
        "curl+fsync", "transfer", "install", "transfer/curl", "install/curl+fsync", "install/curl",
        "run", "peak RSS");
    std::printf("%9s %8s %8s %11s %9s %9s | %15s %20s %13s | %8s %8s\n", "size", "MB/s", "MB/s",
        "MB/s", "MB/s", "MB/s", "", "", "", "s", "MiB");
    for (const Row& row : rows) {
        const double mb = double(row.size) / 1e6;
        std::printf(
            "%5lld MiB %8.0f %8.0f %11.0f %9.0f %9.0f | %15.2f %20.2f %13.2f | %8.2f %8.1f\n",
            row.size / MIB, mb / row.null_s, mb / row.curl_s, mb / row.curl_sync_s,
            mb / row.transfer_s, mb / row.download_s, row.curl_s / row.transfer_s,
            row.curl_sync_s / row.download_s, row.curl_s / row.download_s, row.run_s,
            double(row.rss_kib) / 1024.0);
    }
    // One line per figure for bench/run's summary table.
    for (const Row& row : rows) {
        const double mb = double(row.size) / 1e6;
        std::printf("RESULT\tinstall %lld MiB (MB/s, incl. flush)\t%.0f\tcurl -o\t%.0f\t%.2f\tat "
                    "least 0.90\n",
            row.size / MIB, mb / row.download_s, mb / row.curl_s, row.curl_s / row.download_s);
        std::printf("RESULT\tinstall %lld MiB (MB/s, same durability)\t%.0f\tcurl -o + "
                    "sync\t%.0f\t%.2f\tat least 1.20\n",
            row.size / MIB, mb / row.download_s, mb / row.curl_sync_s,
            row.curl_sync_s / row.download_s);
        std::printf("RESULT\tpeak RSS %lld MiB install (MiB)\t%.1f\t-\t-\t-\tunder 32\n",
            row.size / MIB, double(row.rss_kib) / 1024.0);
    }
    if (rows.size() == 2) {
        const double growth = double(rows[1].rss_kib - rows[0].rss_kib) / 1024.0;
        std::printf("peak RSS growth from %lld MiB to %lld MiB: %.1f MiB (goal: under 8)\n",
            rows[0].size / MIB, rows[1].size / MIB, growth);
        std::printf("RESULT\tpeak RSS growth %lld MiB to %lld MiB (MiB)\t%.1f\t-\t-\t-\tunder 8\n",
            rows[0].size / MIB, rows[1].size / MIB, growth);
    }
    // What checking that the build is a whole archive adds to an install of the largest size.
    if (!rows.isEmpty()) {
        const Row& largest = rows.last();
        const auto check_s = archive_check_seconds(work.path(), largest.size, rounds);
        if (!check_s) {
            std::fprintf(stderr, "the archive check of %lld bytes failed\n", largest.size);
            return 1;
        }
        std::printf("archive check of a %lld MiB archive: %.2f ms, %.4f of its install (%.2f s)\n",
            largest.size / MIB, *check_s * 1e3, *check_s / largest.run_s, largest.run_s);
        std::printf("RESULT\tarchive check %lld MiB (ms)\t%.2f\tits install\t%.0f\t%.4f\tunder "
                    "0.01\n",
            largest.size / MIB, *check_s * 1e3, largest.run_s * 1e3, *check_s / largest.run_s);
    }
    std::printf(
        "goals: at least 1.20 of curl + sync at the same durability, peak RSS under 32 MiB\n"
        "server: curl -o /dev/null, the server's own pace. transfer: \"Starting download…\" to "
        "the last piece written.\ninstall: to \"Download finished.\", which includes the flush "
        "to disk before the rename; curl+fsync: curl, then `sync FILE`.\n");

    // The whole install on a line of a given speed. JOV_BENCH_LINES_MBPS (0: loopback's own
    // pace) and JOV_BENCH_LINE_ROUNDS shorten a run.
    const qint64 build_size = 200 * MIB;
    const qint64 archive_size = 1024 * MIB;
    bool line_rounds_given = false;
    const int asked_line_rounds
        = qEnvironmentVariableIntValue("JOV_BENCH_LINE_ROUNDS", &line_rounds_given);
    const int line_rounds = line_rounds_given && asked_line_rounds > 0 ? asked_line_rounds : 2;
    QList<LineRow> lines;
    for (const QString& mbps :
        qEnvironmentVariable("JOV_BENCH_LINES_MBPS", QStringLiteral("0,50,12.5"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts))
        lines.append(LineRow { mbps.toDouble() });
    for (LineRow& line : lines) {
        if (!measure_line(server, curl, work.path(), line, build_size, archive_size, line_rounds)) {
            std::fprintf(stderr, "the install on a %g MB/s line failed\n", line.mbps);
            return 1;
        }
    }
    if (lines.isEmpty())
        return 0;
    std::printf("\nwhole install of a %lld MiB build over a %lld MiB launcher archive, best of "
                "%d rounds\n",
        build_size / MIB, archive_size / MIB, line_rounds);
    std::printf("%12s | %12s | %9s %8s | %9s %8s\n", "line", "curl+sync s", "first s", "ratio",
        "later s", "ratio");
    for (const LineRow& line : lines) {
        const QString name
            = line.mbps > 0 ? QStringLiteral("%1 MB/s").arg(line.mbps) : QStringLiteral("loopback");
        std::printf("%12s | %12.2f | %9.2f %8.3f | %9.2f %8.3f\n", qPrintable(name),
            line.curl_sync_s, line.first_s, line.first_s / line.curl_sync_s, line.later_s,
            line.later_s / line.curl_sync_s);
    }
    for (const LineRow& line : lines) {
        const QString name = line.mbps > 0 ? QStringLiteral("%1 MB/s line").arg(line.mbps)
                                           : QStringLiteral("loopback");
        // On loopback the first install is bound by digesting the launcher's 1 GiB archive:
        // never slower than the peer is its goal; on a real line it hides behind the transfer.
        const char* goal = line.mbps > 0 ? "at most 1.02" : "at most 1.00";
        for (const auto& [which, seconds] :
            { std::pair { "first", line.first_s }, std::pair { "later", line.later_s } }) {
            std::printf("RESULT\twhole install, %s, %s (s)\t%.2f\tcurl -o + sync\t%.2f\t%.3f\t%s\n",
                which, qPrintable(name), seconds, line.curl_sync_s, seconds / line.curl_sync_s,
                goal);
        }
    }
    std::printf("whole install: the worker's run from start to end (download, digest, backup, "
                "original kept, flush, rename);\nratio: that over curl -o and `sync FILE` of the "
                "same body at the same pace.\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--install"))
        return install_child(args[2], args[3]);
    return orchestrate();
}

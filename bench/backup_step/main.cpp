// The backup step of an installation side by side with what a user would script by hand:
// - a 1 GiB archive kept as a backup: our step (a hard link where the file system allows, and
//   the flushed kernel copy that serves where it does not) against
//   `cp --preserve=timestamps` + `sync` of the same file;
// - a 100 MiB install over a 1 GiB archive from the loopback server: the install worker's whole
//   run against `curl -o` + `cp --preserve=timestamps` (the backup) + `sync`.
// Every figure is the best of a few rounds with a warm cache for both sides.
#include "core/install/install_worker.h"
#include "platform/files/file_ops.h"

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

using namespace jov;
using namespace jov::test;

namespace {

constexpr qint64 MIB = 1048576;

double seconds(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

bool write_archive(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (qint64 at = 0; at < size; at += 8 * MIB) {
        const QByteArray piece = archive_bytes(size, at, std::min<qint64>(8 * MIB, size - at));
        if (f.write(piece) != piece.size())
            return false;
    }
    f.close();
    return QProcess::execute(QStringLiteral("sync"), { path }) == 0;
}

// Our backup step as the worker makes it: a temp name, then one rename.
std::optional<double> ours(const QString& from, const QString& to, bool link)
{
    const QString tmp = to + QStringLiteral(".tmp");
    QElapsedTimer clock;
    clock.start();
    const platform::FileStep made = link
        ? platform::FileStep(platform::link_or_copy(from.toStdString(), tmp.toStdString()))
        : platform::copy_file_keep_times(from.toStdString(), tmp.toStdString());
    if (!made.ok() || !platform::replace_file(tmp.toStdString(), to.toStdString()).ok())
        return std::nullopt;
    const double s = seconds(clock);
    QFile::remove(to);
    return s;
}

std::optional<double> peer_cp(const QString& from, const QString& to)
{
    QElapsedTimer clock;
    clock.start();
    if (QProcess::execute(
            QStringLiteral("cp"), { QStringLiteral("--preserve=timestamps"), from, to })
            != 0
        || QProcess::execute(QStringLiteral("sync"), { to }) != 0)
        return std::nullopt;
    const double s = seconds(clock);
    QFile::remove(to);
    return s;
}

// One whole install run of the worker, on its own thread.
std::optional<double> install(const QString& asar, const QUrl& url)
{
    auto* worker = new InstallWorker(asar, url.toString(), QStringLiteral("bench"), false);
    QThread thread;
    worker->moveToThread(&thread);
    bool ok = false;
    double run_s = 0;
    QElapsedTimer clock;
    QObject::connect(&thread, &QThread::started, worker, &InstallWorker::run);
    QObject::connect(worker, &InstallWorker::finished, qApp, [&](bool success, const QString& m) {
        run_s = seconds(clock);
        ok = success;
        if (!success)
            std::fprintf(stderr, "install failed: %s\n", qPrintable(m));
        QCoreApplication::quit();
    });
    QObject::connect(worker, &InstallWorker::finished, &thread, &QThread::quit);
    clock.start();
    thread.start();
    QCoreApplication::exec();
    thread.quit();
    thread.wait();
    delete worker;
    if (!ok)
        return std::nullopt;
    return run_s;
}

std::optional<double> peer_install(
    const QString& curl, const QString& asar, const QString& backup, const QUrl& url)
{
    const QString tmp = asar + QStringLiteral(".curl");
    QElapsedTimer clock;
    clock.start();
    if (QProcess::execute(curl, { QStringLiteral("-s"), QStringLiteral("-o"), tmp, url.toString() })
            != 0
        || QProcess::execute(
               QStringLiteral("cp"), { QStringLiteral("--preserve=timestamps"), asar, backup })
            != 0
        || QProcess::execute(QStringLiteral("sync"), { tmp, backup }) != 0)
        return std::nullopt;
    const double s = seconds(clock);
    QFile::remove(tmp);
    QFile::remove(backup);
    return s;
}

void result(
    const char* figure, double ours_s, const char* peer_tool, double peer_s, const char* goal)
{
    std::printf("RESULT\t%s (s)\t%.3f\t%s\t%.3f\t%.2f\t%s\n", figure, ours_s, peer_tool, peer_s,
        peer_s / ours_s, goal);
}

int run()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl not found\n");
        return 2;
    }
    const QTemporaryDir work(qEnvironmentVariable("JOV_BENCH_DIR", QDir::tempPath())
        + QStringLiteral("/jov-bench-XXXXXX"));
    if (!work.isValid())
        return 2;
    bool rounds_given = false;
    const int asked = qEnvironmentVariableIntValue("JOV_BENCH_ROUNDS", &rounds_given);
    const int rounds = rounds_given && asked > 0 ? asked : 3;
    const qint64 old_size = 1024 * MIB;
    const qint64 new_size = 100 * MIB;

    // The backup step on its own.
    const QString archive = work.filePath(QStringLiteral("app.asar"));
    if (!write_archive(archive, old_size))
        return 1;
    double link_s = 1e9, copy_s = 1e9, cp_s = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto l = ours(archive, work.filePath(QStringLiteral("backup.link")), true);
        const auto c = ours(archive, work.filePath(QStringLiteral("backup.copy")), false);
        const auto p = peer_cp(archive, work.filePath(QStringLiteral("backup.cp")));
        if (!l || !c || !p)
            return 1;
        link_s = std::min(link_s, *l);
        copy_s = std::min(copy_s, *c);
        cp_s = std::min(cp_s, *p);
    }

    // 100 MiB over 1 GiB: the first install keeps the launcher's own archive too (one read of
    // it for its digest); a later one replaces a build installed by us.
    LoopbackServer server;
    if (!server.start())
        return 2;
    Route route = Route::ok(archive_body(new_size));
    route.piece_size = 256 * 1024;
    server.set_route(QStringLiteral("/new"), route);
    Route big = Route::ok(archive_body(old_size));
    big.piece_size = 256 * 1024;
    server.set_route(QStringLiteral("/old"), big);
    qputenv("APPDATA", QFile::encodeName(work.filePath(QStringLiteral("appdata"))));
    double first_s = 1e9, later_s = 1e9, peer_s = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const QString root = work.filePath(QStringLiteral("launcher%1").arg(round));
        const FakeInstall fake = make_fake_install(root);
        if (fake.asar.isEmpty() || !QFile::remove(fake.asar) || !QFile::copy(archive, fake.asar))
            return 1;
        QProcess::execute(QStringLiteral("sync"), { fake.asar });
        const auto p = peer_install(
            curl, fake.asar, root + QStringLiteral("/backup"), server.url(QStringLiteral("/new")));
        const auto first = install(fake.asar, server.url(QStringLiteral("/new")));
        // Put a 1 GiB build of ours in place (not timed), then time a 100 MiB one over it.
        const auto setup = install(fake.asar, server.url(QStringLiteral("/old")));
        const auto later = install(fake.asar, server.url(QStringLiteral("/new")));
        if (!p || !first || !setup || !later)
            return 1;
        peer_s = std::min(peer_s, *p);
        first_s = std::min(first_s, *first);
        later_s = std::min(later_s, *later);
        QDir(root).removeRecursively();
    }

    std::printf("backup step of a 1 GiB archive and a 100 MiB install over a 1 GiB archive, best "
                "of %d rounds, warm cache\n",
        rounds);
    std::printf("backup: hard link %.3f s, flushed kernel copy %.3f s, cp --preserve=timestamps "
                "+ sync %.3f s\n",
        link_s, copy_s, cp_s);
    std::printf("install 100 MiB over 1 GiB: first (keeps the original) %.3f s, later %.3f s, "
                "curl -o + cp + sync %.3f s\n",
        first_s, later_s, peer_s);
    result("backup of 1 GiB, hard link", link_s, "cp --preserve=timestamps + sync", cp_s,
        "at least 2x");
    result(
        "backup of 1 GiB, copy", copy_s, "cp --preserve=timestamps + sync", cp_s, "at least 0.9x");
    result(
        "install 100 MiB over 1 GiB, first", first_s, "curl -o + cp + sync", peer_s, "at least 2x");
    result(
        "install 100 MiB over 1 GiB, later", later_s, "curl -o + cp + sync", peer_s, "at least 2x");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return run();
}

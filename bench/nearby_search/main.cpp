// Times the nearby archive search against `find` doing the same search over the same generated
// trees, side by side in one run. Usage: bench_nearby_search <work folder> [repetitions]
#include "core/launcher/launcher_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

extern char** environ;

using namespace jov;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool write_file(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// `folders` folders in all (the top one included), filled level by level with `fanout`
// sub-folders each and never deeper than 6 below the top, so the search examines every one.
// Each holds two small files; every 97th is a "resources" folder with an app.asar that belongs
// to no install, so the archive check runs now and then, as in a real games folder.
bool make_tree(const QString& top, int folders, int fanout)
{
    if (!QDir().mkpath(top))
        return false;
    std::vector<QString> level { top };
    int made = 1;
    int serial = 0;
    for (int depth = 1; depth <= 6 && made < folders; ++depth) {
        std::vector<QString> next;
        for (const QString& parent : level) {
            for (int i = 0; i < fanout && made < folders; ++i, ++made) {
                ++serial;
                const QString name = serial % 97 == 0 ? QStringLiteral("resources")
                                                      : QStringLiteral("folder %1").arg(serial);
                const QString path = parent + QLatin1Char('/') + name;
                if (!QDir().mkdir(path))
                    return false;
                const bool decoy = name == QStringLiteral("resources");
                if (!write_file(path + QStringLiteral("/readme.txt"), "x")
                    || !write_file(
                        path + (decoy ? QStringLiteral("/app.asar") : QStringLiteral("/data.bin")),
                        "y"))
                    return false;
                next.push_back(path);
            }
        }
        level = std::move(next);
    }
    return made == folders;
}

// The folders in the order the search visits them: top-down, depth first, as listed, no links.
void walk_order(const QString& folder, int depth, std::vector<std::pair<QString, int>>& out)
{
    out.emplace_back(folder, depth);
    if (depth >= 7)
        return;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        it.next();
        walk_order(it.filePath(), depth + 1, out);
    }
}

// Runs a program with its output thrown away; its wall time in ms, or -1.
double time_program(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = ms_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// `find` asked the same question: up to depth 7, the pruned names in any case, an app.asar in
// a folder named "resources".
std::vector<std::string> find_same_search(const QString& tree)
{
    std::vector<std::string> args { "find", tree.toStdString(), "-maxdepth", "7", "-type", "d",
        "(" };
    bool first = true;
    for (const QLatin1String name : NEARBY_SEARCH_PRUNED_NAMES) {
        if (!first)
            args.emplace_back("-o");
        first = false;
        args.emplace_back("-iname");
        args.emplace_back(name.data(), name.size());
    }
    for (const char* a :
        { ")", "-prune", "-o", "-name", "app.asar", "-ipath", "*/resources/app.asar", "-print" })
        args.emplace_back(a);
    return args;
}

struct Figures {
    double ours = 0;
    double find = 0;
    double find_walk = 0;
};

Figures measure(const QString& tree, int reps)
{
    const std::vector<std::string> same = find_same_search(tree);
    const std::vector<std::string> walk { "find", tree.toStdString(), "-maxdepth", "7" };
    std::vector<double> ours, find, find_walk;
    // Warm the caches for both before timing.
    (void)search_app_asar_near(tree);
    time_program(same);
    for (int i = 0; i < reps; ++i) {
        const Clock::time_point start = Clock::now();
        const auto found = search_app_asar_near(tree);
        ours.push_back(ms_since(start));
        find.push_back(time_program(same));
        find_walk.push_back(time_program(walk));
    }
    return { median(ours), median(find), median(find_walk) };
}

void print_row(const char* name, int folders, const Figures& f, double startup)
{
    std::printf("%-22s %7d %10.2f %10.2f %10.2f %8.2f %8.2f\n", name, folders, f.ours, f.find,
        f.find_walk, f.ours / f.find, f.ours / std::max(f.find - startup, 0.01));
    // For bench/run's summary: time ratio, lower is better.
    std::printf("RESULT\tnearby search, %s (ms)\t%.2f\tfind\t%.2f\t%.2f\tat most 1.00\n", name,
        f.ours, f.find, f.ours / f.find);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder> [repetitions]\n", argv[0]);
        return 2;
    }
    const QString work = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const QString small = work + QStringLiteral("/tree4000");
    const QString large = work + QStringLiteral("/tree40000");
    const QString empty = work + QStringLiteral("/empty");

    std::printf("generating trees in %s ...\n", qPrintable(work));
    if (!make_tree(small, 4000, 4) || !make_tree(large, 40000, 6) || !QDir().mkpath(empty)) {
        std::fprintf(stderr, "could not make the trees\n");
        return 1;
    }
    // In the large tree an install lies past the visit limit in walk order: the search must
    // give up before it, and find it when the limit is lifted.
    std::vector<std::pair<QString, int>> order;
    walk_order(large, 0, order);
    QString late_root;
    for (std::size_t i = NEARBY_SEARCH_MAX_DIRS + 500; i < order.size(); ++i) {
        if (order[i].second <= 5) {
            late_root = order[i].first;
            break;
        }
    }
    if (late_root.isEmpty() || !write_file(late_root + QStringLiteral("/RSI Launcher.exe"), "MZ")
        || !QDir().mkdir(late_root + QStringLiteral("/resources"))
        || !write_file(late_root + QStringLiteral("/resources/app.asar"), "asar")) {
        std::fprintf(stderr, "could not place the late install\n");
        return 1;
    }

    const auto small_result = search_app_asar_near(small);
    const auto large_result = search_app_asar_near(large);
    const auto unlimited = search_app_asar_near(large, NEARBY_SEARCH_MAX_DEPTH, 1000000);
    std::printf("4000-folder tree: %s (every folder visited, no install)\n",
        small_result ? "FOUND (wrong)" : "nothing");
    std::printf("40000-folder tree: %s with the limit of %d; %s without it\n",
        large_result ? "FOUND (wrong)" : "nothing", NEARBY_SEARCH_MAX_DIRS,
        unlimited ? "found" : "NOT FOUND (wrong)");
    if (small_result || large_result || !unlimited)
        return 1;

    std::vector<double> startup_runs;
    for (int i = 0; i < reps; ++i)
        startup_runs.push_back(time_program({ "find", empty.toStdString() }));
    const double startup = median(startup_runs);

    std::printf(
        "\nmedian of %d runs, ms; find runs as a process (its start-up: %.2f ms)\n", reps, startup);
    std::printf("%-22s %7s %10s %10s %10s %8s %8s\n", "tree", "folders", "search", "find",
        "find-walk", "ratio", "ratio-st");
    print_row("tree4000", 4000, measure(small, reps), startup);
    print_row("tree40000 (cut off)", 40000, measure(large, reps), startup);
    std::printf("\nsearch: search_app_asar_near in this process; find: the same search "
                "(depth 7, pruned names, */resources/app.asar);\nfind-walk: a bare "
                "`find -maxdepth 7`; ratio: search / find; ratio-st: search / (find - its "
                "start-up).\nGoal: ratio <= 1.\n");
    return 0;
}

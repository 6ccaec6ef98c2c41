/*
 * Turns a path text from any source into an accepted launcher root or archive by looking at the
 * disk. Texts are first normalized to a resolved, existing path, which is then tested itself, at
 * fixed places below it and up through its ancestors. When that gives no root, a bounded tree
 * search follows. The fixed places and the search accept an archive only if the executable lies
 * beside its resources folder. The functions share no changing state, and an empty optional means
 * that nothing fitted.
 */
#include "core/launcher/launcher_install.h"

#include "platform/files/tree_search.h"

#include <QDir>
#include <QFileInfo>

namespace jov {

namespace {

// Adds a slash only where none ends the folder, so the drive root "C:/" gives
// "C:/resources/app.asar" without a doubled slash. The native separator counts too, because
// callers pass native paths.
QString joined(const QString& folder, QLatin1String rel)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')) && !path.endsWith(QDir::separator()))
        path += QLatin1Char('/');
    return path + rel;
}

// The second loop stops at `begin`, so a text made up of nothing but `c` comes out empty instead
// of giving a negative length.
QString strip_at_ends(QString text, QChar c)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == c)
        ++begin;
    while (end > begin && text.at(end - 1) == c)
        --end;
    return text.mid(begin, end - begin);
}

// The folder holding `path`, in Qt's separators, textually: a root from a candidate location
// keeps the names as spelled in the list.
QString parent_folder(const QString& path)
{
    // Cleaning must come before absolutePath, which for "/a/b/" would answer "/a/b" and not "/a".
    // Links are not resolved here.
    return QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).absolutePath();
}

// ",0" or ", -3" at the end of an icon location.
qsizetype icon_index_start(const QString& text)
{
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    // A comma at position 0 has no path before it, so it is treated like no comma. For
    // "C:\x\y.exe, -3" the comma is at 10, the index reads "-3", the digit check starts after the
    // minus sign and 10 is returned. A bare "-" or nothing after the comma gives -1.
    if (comma <= 0)
        return -1;
    const QString index = text.mid(comma + 1).trimmed();
    qsizetype i = index.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (i >= index.size())
        return -1;
    for (; i < index.size(); ++i) {
        if (index.at(i) < QLatin1Char('0') || index.at(i) > QLatin1Char('9'))
            return -1;
    }
    return comma;
}

} // namespace

bool is_rsi_launcher_exe_name(const QString& name)
{
    return name.toLower() == QString(RSI_LAUNCHER_EXE_NAME).toLower();
}

bool is_rsi_app_asar_path(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.fileName().toLower() == RSI_APP_ASAR_NAME;
}

bool is_rsi_launcher_install_root(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // Both files are required, so a folder left with just one of them is not taken for an install.
    return QFileInfo(joined(folder, RSI_LAUNCHER_EXE_NAME)).isFile()
        && QFileInfo(joined(folder, RSI_APP_ASAR_REL)).isFile();
}

std::optional<QString> rsi_app_asar_from_root(const QString& folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    const QString asar = joined(folder, RSI_APP_ASAR_REL);
    if (!QFileInfo(asar).isFile())
        return std::nullopt;
    return QDir::toNativeSeparators(asar);
}

std::optional<QString> normalize_user_path(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The order decides what comes off: double quotes around apostrophes are both removed, but
    // with apostrophes outermost the inner double quotes stay and become part of the name.
    QString path
        = strip_at_ends(strip_at_ends(text.trimmed(), QLatin1Char('"')), QLatin1Char('\''));
    if (path.isEmpty())
        return std::nullopt;
    // Only "~" alone or before a separator means the home folder; "~name" stays an ordinary
    // relative name. mid(1) keeps the separator, so "~/Games" becomes the home path plus "/Games".
    if (path.startsWith(QLatin1Char('~'))
        && (path.size() == 1 || path.at(1) == QLatin1Char('/') || path.at(1) == QDir::separator()))
        path = QDir::homePath() + path.mid(1);
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // canonicalFilePath follows links and is empty when the path no longer exists, which can
    // happen even after the check above.
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(resolved);
}

// Tries the readings from the whole text down to shorter parts, and the first that exists wins.
// The whole text goes first so that a real name containing blanks or a comma is not cut.
std::optional<QString> path_from_registry_command(const QString& value)
{
    const QString trimmed = value.trimmed();
    const QString plain = strip_at_ends(trimmed, QLatin1Char('"'));
    if (plain.isEmpty())
        return std::nullopt;
    if (auto path = normalize_user_path(plain))
        return path;

    // A quoted program followed by arguments or an icon index: "C:\x\y.exe" /S, "C:\x\y.exe",0
    if (trimmed.startsWith(QLatin1Char('"'))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char('"'), 1);
        // Needs at least one character between the quotes; a missing closing quote gives -1 and
        // fails here as well.
        if (close > 1) {
            if (auto path = normalize_user_path(trimmed.mid(1, close - 1)))
                return path;
        }
    }
    // An icon location without quotes: C:\x\y.exe,0
    if (const qsizetype comma = icon_index_start(plain); comma > 0) {
        if (auto path = normalize_user_path(plain.left(comma)))
            return path;
    }
    // An unquoted program with arguments: the longest part before a blank that names a file.
    // Only a file: a folder followed by more words is not a command line.
    for (qsizetype i = plain.size() - 1; i > 0; --i) {
        // Cuts only at the first blank of a run, so each run costs one disk check. "C:\My
        // App\a.exe /S /Q" is tried as "C:\My App\a.exe /S", then as "C:\My App\a.exe", which is
        // accepted if it is a file.
        if (!plain.at(i).isSpace() || plain.at(i - 1).isSpace())
            continue;
        if (auto path = normalize_user_path(plain.left(i)); path && QFileInfo(*path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> rsi_launcher_root_from_asar(const QString& asar_path)
{
    if (!is_rsi_app_asar_path(asar_path))
        return std::nullopt;
    const QString folder = parent_folder(asar_path);
    if (QFileInfo(folder).fileName().toLower() != RSI_RESOURCES_DIR_NAME)
        return std::nullopt;
    const QString root = parent_folder(folder);
    // At the top of a file system the parent is the folder itself, so there is no root above it.
    if (root == folder || !is_rsi_launcher_install_root(root))
        return std::nullopt;
    return QDir::toNativeSeparators(root);
}

std::optional<QString> rsi_launcher_root_from_exe(const QString& exe_path)
{
    if (exe_path.isEmpty())
        return std::nullopt;
    const QFileInfo info(exe_path);
    if (!info.isFile() || !is_rsi_launcher_exe_name(info.fileName()))
        return std::nullopt;
    const QString root = parent_folder(exe_path);
    if (!is_rsi_launcher_install_root(root))
        return std::nullopt;
    return QDir::toNativeSeparators(root);
}

// Goes from the most exact answer to the loosest: the named file or folder, the candidate places
// below, then the ancestors. A launcher file that is not part of a full install does not end the
// search but falls through to the later steps.
std::optional<QString> rsi_launcher_root_from_path(const QString& text)
{
    const std::optional<QString> path = normalize_user_path(text);
    if (!path)
        return std::nullopt;
    const QFileInfo info(*path);
    if (info.isFile()) {
        if (is_rsi_app_asar_path(*path)) {
            if (auto root = rsi_launcher_root_from_asar(*path))
                return root;
        }
        if (is_rsi_launcher_exe_name(info.fileName())) {
            if (auto root = rsi_launcher_root_from_exe(*path))
                return root;
        }
    }
    const bool is_dir = info.isDir();
    if (is_dir && is_rsi_launcher_install_root(*path))
        return path;

    // Kept in forward slashes, since the candidates are appended with them and the upward walk
    // compares paths in that form.
    const QString base = is_dir ? QDir::fromNativeSeparators(*path) : info.absolutePath();
    const QString base_slash = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    for (const QLatin1String candidate : RSI_APP_ASAR_CANDIDATES) {
        const QString asar = base_slash + candidate;
        if (!QFileInfo(asar).isFile())
            continue;
        // An archive without the executable in its root is passed over, and the next candidate
        // gets its chance.
        if (auto root = rsi_launcher_root_from_asar(asar))
            return root;
    }

    QString folder = base;
    // The first pass looks at `base` itself, which leaves seven ancestors. From <root>/resources/a
    // the root is reached on the third pass. The walk ends early where a folder is its own parent.
    for (int i = 0; i < RSI_ROOT_WALK_FOLDERS; ++i) {
        if (is_rsi_launcher_install_root(folder))
            return QDir::toNativeSeparators(folder);
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            break;
        folder = up;
    }
    return std::nullopt;
}

std::optional<QString> search_app_asar_near(const QString& path, int max_depth, int max_dirs)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    QString start = info.isDir() ? path : info.absolutePath();
    // If resolving fails, the unresolved start is kept and searched as it is.
    if (const QString resolved = QFileInfo(start).canonicalFilePath(); !resolved.isEmpty())
        start = resolved;

    platform::TreeSearch search;
    search.start = QDir::toNativeSeparators(start).toStdString();
    search.max_depth = max_depth;
    // A negative limit becomes 0 here; cast directly, it would wrap to a huge folder count.
    search.max_folders = static_cast<std::size_t>(std::max(max_dirs, 0));
    for (const QLatin1String name : NEARBY_SEARCH_PRUNED_NAMES)
        search.pruned_names.emplace_back(name.data(), name.size());
    search.folder_name = std::string(RSI_RESOURCES_DIR_NAME.data(), RSI_RESOURCES_DIR_NAME.size());
    search.file_name = std::string(RSI_APP_ASAR_NAME.data(), RSI_APP_ASAR_NAME.size());

    // Every accepted archive within the limits is noted and the walk goes on: of several
    // installs below the typed folder the nearest wins, the first in walk order among equals.
    // One found before the visit limit still counts when the walk passes it.
    const QString start_slash = QDir::fromNativeSeparators(start).endsWith(QLatin1Char('/'))
        ? QDir::fromNativeSeparators(start)
        : QDir::fromNativeSeparators(start) + QLatin1Char('/');
    std::optional<QString> nearest;
    // Has a meaning only once `nearest` is set, which is why the test below checks that first.
    qsizetype nearest_depth = 0;
    platform::find_in_tree(search, [&](const std::string& candidate) {
        const QString found = QString::fromStdString(candidate);
        if (!rsi_launcher_root_from_asar(found))
            return false;
        // The depth is the number of slashes below the start: "resources/app.asar" has 1,
        // "Games/RSI Launcher/resources/app.asar" has 3. The strict comparison keeps the earlier
        // one among equals.
        const QString relative = QDir::fromNativeSeparators(found).mid(start_slash.size());
        const qsizetype depth = relative.count(QLatin1Char('/'));
        if (!nearest || depth < nearest_depth) {
            nearest = QDir::toNativeSeparators(found);
            nearest_depth = depth;
        }
        return false;
    });
    return nearest;
}

// The reasons are tested in a fixed order, and the ones about the folder's content are worked out
// only after the full search has failed, so they never hide a match.
TypedPathCheck check_typed_path(const QString& text)
{
    if (text.trimmed().isEmpty())
        return { std::nullopt, TypedPathProblem::empty };
    const std::optional<QString> path = normalize_user_path(text);
    if (!path)
        return { std::nullopt, TypedPathProblem::missing };
    if (auto found = try_find_app_asar(*path))
        return { found, TypedPathProblem::none };

    const QFileInfo info(*path);
    const QString folder = info.isDir() ? *path : info.absolutePath();
    if ((info.isFile() && is_rsi_launcher_exe_name(info.fileName()))
        || QFileInfo(QDir(folder).filePath(RSI_LAUNCHER_EXE_NAME)).isFile())
        return { std::nullopt, TypedPathProblem::no_app_asar };
    // With no folder below it, nothing nearby was searched: the folder alone is the reason.
    if (QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        return { std::nullopt, TypedPathProblem::no_launcher_exe };
    return { std::nullopt, TypedPathProblem::nothing_nearby };
}

std::optional<AsarMatch> try_find_app_asar(const QString& text)
{
    const std::optional<QString> path = normalize_user_path(text);
    if (!path)
        return std::nullopt;
    // The root is turned back into its archive with a fresh disk check; should the file be gone by
    // then, the code goes on to the nearby search.
    if (const auto root = rsi_launcher_root_from_path(*path)) {
        if (auto asar = rsi_app_asar_from_root(*root))
            return AsarMatch { *asar, ASAR_LABEL_MATCHED };
    }
    const QFileInfo info(*path);
    // No search around an "RSI Launcher.exe" that is not in an install root.
    if (info.isFile() && is_rsi_launcher_exe_name(info.fileName()))
        return std::nullopt;
    if (auto asar = search_app_asar_near(info.isDir() ? *path : info.absolutePath()))
        return AsarMatch { *asar, ASAR_LABEL_SEARCHED };
    return std::nullopt;
}

} // namespace jov

// Values of uninstall entries: a folder, a file, a quoted or bare command line, an icon
// location. They are resolved against a small install tree in a temporary folder, which is
// the current folder and the home folder, so relative and "~" paths can hit real files.
#include "fuzz_check.h"

#include "core/launcher/launcher_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

void make_file(const QDir& root, const QString& relative)
{
    const QString path = root.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
}

// Qt refuses a path with a NUL in it, as it should, and says so each time.
void drop_broken_filename_notes(
    QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (msg.startsWith(QLatin1String("Broken filename passed to function")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, msg)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static QTemporaryDir dir; // removed at exit
    if (!dir.isValid())
        std::abort();
    const QDir root(dir.path());
    make_file(root, QStringLiteral("RSI Launcher/RSI Launcher.exe"));
    make_file(root, QStringLiteral("RSI Launcher/resources/app.asar"));
    make_file(root, QStringLiteral("RSI Launcher/Uninstall RSI Launcher.exe"));
    make_file(root,
        QStringLiteral("Program Files/Roberts Space Industries/RSI Launcher/RSI Launcher.exe"));
    make_file(root,
        QStringLiteral("Program Files/Roberts Space Industries/RSI Launcher/resources/app.asar"));
    make_file(root, QStringLiteral("a b/c d.exe"));
    make_file(root, QStringLiteral("icon.ico"));
    QDir().mkpath(root.filePath(QStringLiteral("empty folder")));
    qInstallMessageHandler(drop_broken_filename_notes);
    qputenv("HOME", QFile::encodeName(dir.path()));
    if (!QDir::setCurrent(dir.path()))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString value = jov::fuzz::text_of(data, size);
    const auto path = jov::path_from_registry_command(value);
    if (!path)
        return 0;
    // An absolute, resolved path that exists.
    const QFileInfo info(*path);
    FUZZ_CHECK(info.isAbsolute());
    FUZZ_CHECK(info.exists());
    FUZZ_CHECK(QDir::toNativeSeparators(info.canonicalFilePath()) == *path);
    // What discovery does next with it.
    if (const auto root = jov::rsi_launcher_root_from_path(*path))
        FUZZ_CHECK(jov::is_rsi_launcher_install_root(*root));
    return 0;
}

/*
 * Keeps a run's lines in memory and, while a file is open, writes them there with a time stamp.
 * Text enters through write, which splits it into lines, masks the registered secrets and passes
 * the result to both places. One mutex guards the file, the secrets and the lines; _open and
 * _masked do not lock and rely on their caller holding it. Masking reaches only lines written
 * after a secret was added, so secrets have to be registered first.
 */
#include "core/run_log.h"

#include "core/catalogue/build_catalogue.h"
#include "platform/system/environment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace jov {

namespace {

const QString FILE_PREFIX = QStringLiteral("jov-installer_");

// Only files of this shape are ever removed from the folder: the user's own files stay.
const QRegularExpression& log_name_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "^jov-installer_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-\\d{3}_\\d+(-\\d+)?\\.log$"));
    return pattern;
}

// The count in keep includes the current file: with keep 20 and 25 earlier logs, 19 of them stay
// and the loop removes indexes 0 to 5. A keep of 0 or 1 leaves only keep_name among the matching
// files.
void remove_oldest(const QDir& dir, const QString& keep_name, int keep)
{
    QStringList names;
    const QStringList all = dir.entryList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name);
    for (const QString& name : all) {
        if (name != keep_name && log_name_pattern().match(name).hasMatch())
            names << name;
    }
    // The names begin with the date and time, so their order is the order of the runs.
    const qsizetype others_kept = std::max(0, keep - 1);
    for (qsizetype i = 0; i + others_kept < names.size(); ++i)
        QFile::remove(dir.filePath(names.at(i)));
}

} // namespace

QString user_state_folder()
{
    if (const std::optional<std::string> local = platform::local_app_data_folder())
        return QDir(QString::fromStdString(*local)).filePath(QStringLiteral("JOV Installer"));
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The base-directory rules ignore a relative value.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("jov-installer"));
}

QString default_run_log_folder()
{
    return QDir(user_state_folder()).filePath(QStringLiteral("logs"));
}

QString masked_secret(const QString& secret)
{
    return QStringLiteral("[hidden, %1 characters]").arg(secret.size());
}

RunLog& RunLog::instance()
{
    static RunLog log;
    return log;
}

bool RunLog::_open(const QString& path, QIODevice::OpenMode mode)
{
    // QFile takes a new name only while closed, so switching logs ends the previous file first.
    if (_file.isOpen())
        _file.close();
    _file.setFileName(path);
    // Unbuffered: each line reaches the system as it is written.
    return _file.open(mode | QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered);
}

bool RunLog::open_in_folder(const QString& folder, int keep)
{
    QMutexLocker lock(&_mutex);
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    const QString stem = FILE_PREFIX
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss-zzz"))
        + QLatin1Char('_') + QString::number(QCoreApplication::applicationPid());
    QString name = stem + QStringLiteral(".log");
    // Two starts by one process within the same millisecond get the same stem; the second then
    // takes the suffix -2, which log_name_pattern accepts as well.
    for (int n = 2; QFileInfo::exists(dir.filePath(name)); ++n)
        name = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".log");
    // NewOnly: two runs never share a file, even when they race for one name.
    if (!_open(dir.filePath(name), QIODevice::NewOnly))
        return false;
    // Pruning waits until the new file is open, so a failed start deletes no old log.
    remove_oldest(dir, name, keep);
    return true;
}

bool RunLog::open_file(const QString& path)
{
    QMutexLocker lock(&_mutex);
    const QFileInfo info(path);
    if (!info.absoluteDir().exists() && !QDir().mkpath(info.absolutePath()))
        return false;
    return _open(info.absoluteFilePath(), QIODevice::Append);
}

void RunLog::close()
{
    QMutexLocker lock(&_mutex);
    _file.close();
}

void RunLog::add_secret(const QString& secret)
{
    const QString s = secret.trimmed();
    if (s.isEmpty())
        return;
    QMutexLocker lock(&_mutex);
    if (!_secrets.contains(s))
        _secrets << s;
    // Longest first: a secret that contains another is masked whole.
    std::sort(_secrets.begin(), _secrets.end(),
        [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void RunLog::add_token(const QString& token_text)
{
    add_secret(token_text);
    // No lock is held here: add_secret takes the non-recursive mutex at each call, and holding it
    // already would deadlock.
    const QSet<QString> tokens = parse_tokens(token_text);
    for (const QString& t : tokens)
        add_secret(t);
}

QString RunLog::_masked(QString line) const
{
    // With the secrets abcdef and abc, the longer goes first and abcdef becomes [hidden, 6
    // characters]; the other order would leave def readable.
    for (const QString& s : _secrets)
        line.replace(s, masked_secret(s), Qt::CaseInsensitive);
    return line;
}

void RunLog::write(const QString& text)
{
    QMutexLocker lock(&_mutex);
    const QString stamp
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz "));
    QByteArray bytes;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        QString line = _masked(raw);
        // Text mode writes the platform's own line ending, so a carriage return left from the
        // input would be doubled on Windows.
        line.remove(QLatin1Char('\r'));
        bytes += (stamp + line).toUtf8() + '\n';
        _lines << line;
    }
    // The oldest lines go first: at 5003 lines the first three are dropped.
    if (_lines.size() > RUN_LOG_MEMORY_LINES)
        _lines.remove(0, _lines.size() - RUN_LOG_MEMORY_LINES);
    if (_file.isOpen()) {
        _file.write(bytes);
        _file.flush();
    }
}

QString RunLog::path() const
{
    QMutexLocker lock(&_mutex);
    // A closed QFile still knows its last name, hence the test.
    return _file.isOpen() ? _file.fileName() : QString();
}

QString RunLog::text() const
{
    QMutexLocker lock(&_mutex);
    return _lines.join(QLatin1Char('\n'));
}

void RunLog::reset()
{
    // An open file stays open: later lines still go to it, unmasked until secrets are added again.
    QMutexLocker lock(&_mutex);
    _secrets.clear();
    _lines.clear();
}

void run_log(const QString& text)
{
    RunLog::instance().write(text);
}

} // namespace jov

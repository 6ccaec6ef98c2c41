// The run's log file: every line the wizard or jov-cli shows as its log goes to a file as well,
// written and flushed line by line, so that a run that is killed still leaves what happened.
// One file per run in the log folder, the newest RUN_LOG_KEEP kept.
#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace jov {

inline constexpr int RUN_LOG_KEEP = 20;
// Lines kept in memory for "Copy Log"; the file keeps them all.
inline constexpr int RUN_LOG_MEMORY_LINES = 5000;

// %LOCALAPPDATA%\JOV Installer\logs on Windows; $XDG_STATE_HOME/jov-installer/logs elsewhere
// (~/.local/state/jov-installer/logs when the variable is unset or not an absolute path).
QString default_run_log_folder();
// The program's own folder for what it keeps between runs: %LOCALAPPDATA%\JOV Installer on
// Windows; $XDG_STATE_HOME/jov-installer elsewhere (~/.local/state when unset or relative).
QString user_state_folder();

// A secret's stand-in in the log: its length only, never any of its characters.
QString masked_secret(const QString& secret);

class RunLog {
public:
    // The one log of this process.
    static RunLog& instance();

    // Starts a new file in `folder` (made when missing), named by the date and time and the
    // process id, and removes the oldest files of earlier runs beyond `keep`. False when the
    // file cannot be made; lines are then kept in memory only.
    bool open_in_folder(const QString& folder, int keep = RUN_LOG_KEEP);
    // Writes to exactly this file (jov-cli --log FILE), appending when it exists.
    bool open_file(const QString& path);
    void close();

    // Every later line shows `secret` masked. Empty or blank texts are ignored.
    void add_secret(const QString& secret);
    // A token field's text: the whole text and each token in it.
    void add_token(const QString& token_text);
    // One line (or several, split at line breaks), time-stamped in the file, flushed at once.
    // Safe from any thread.
    void write(const QString& text);

    // The file written to; empty when none is open.
    QString path() const;
    // This run's lines as written (masked), without time stamps, oldest first.
    QString text() const;
    // Forgets the secrets and the lines in memory (tests run several "runs" in one process).
    void reset();

private:
    RunLog() = default;
    bool _open(const QString& path, QIODevice::OpenMode mode);
    QString _masked(QString line) const;

    mutable QMutex _mutex;
    QFile _file;
    QStringList _secrets;
    QStringList _lines;
};

// Shorthand for RunLog::instance().write(text).
void run_log(const QString& text);

} // namespace jov

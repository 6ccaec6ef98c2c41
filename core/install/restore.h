// Puts the launcher's own archive, kept as "original.app.asar", back in place of a mod build.
#pragma once

#include <QObject>
#include <QString>

namespace jov {

// True when an original is kept beside the archive at `asar_path`.
bool original_kept(const QString& asar_path);

// One restore, run on a thread of its own like an installation: the launcher-closed check, a
// flushed temp copy of the original beside the archive and one rename, then the updater and
// its sidecar removed, the update-suppress flag cleared and the record updated. Ends every run
// with one `finished`.
class RestoreWorker : public QObject {
    Q_OBJECT
public:
    explicit RestoreWorker(const QString& asar_path);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void log(const QString& line);
    void finished(bool ok, const QString& message);

private:
    QString _asar_path;
};

} // namespace jov

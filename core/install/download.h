// One file fetched from one address into one local file: redirects followed one request at a
// time, a cut transfer resumed from the byte it reached, the size bounded, the SHA-256 computed
// as the bytes are written, and every failure named by its cause.
#pragma once

#include "core/net/net_failure.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>

class QEventLoop;
class QNetworkAccessManager;

namespace jov {

// Thrown by Download::run; what() is "<cause name>: <details for a developer>".
class DownloadError : public std::runtime_error {
public:
    DownloadError(const NetFailure& failure, const QString& detail);
    NetFailure failure;
};

inline constexpr int MAX_REDIRECTS = 10;
// What a transfer reads at once, and the most Qt reads ahead of it.
inline constexpr qint64 DOWNLOAD_PIECE_SIZE = 262144;
inline constexpr int MAX_DOWNLOAD_ATTEMPTS = 5;

// The pause before attempt `attempt` (2..MAX_DOWNLOAD_ATTEMPTS) after a cut transfer.
using RetryPause = std::function<std::chrono::milliseconds(int attempt)>;
// At once, then half a second, doubling: 0, 0.5, 1, 2 s.
std::chrono::milliseconds default_retry_pause(int attempt);

struct DownloadSettings {
    // Connecting and every wait for data; not the whole transfer.
    std::chrono::milliseconds timeout { 30000 };
    qint64 expected_size = 0; // the size the manifest gives; 0: none
    qint64 size_bound = 0; // a body past it is stopped; 0: none
    QByteArray expected_sha256; // 64 lower-case hex digits, or empty
    bool resume = true; // ask again from the byte reached when the transfer is cut
    RetryPause retry_pause = &default_retry_pause;
};

// Lives on the thread that runs it, with that thread's network manager.
class Download {
public:
    Download(QNetworkAccessManager& network, const std::atomic_bool& stop,
        const DownloadSettings& settings);
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // After every written piece: bytes on disk (never less than reported before) and the
    // whole file's size when known (0: not known).
    std::function<void(qint64 downloaded, qint64 total)> on_progress;
    std::function<void(const QString& line)> on_log;
    // The whole file's size once the first answer announces it; may throw to refuse it.
    std::function<void(qint64 total)> on_length;

    // Streams `url` into `dest` (created or truncated) and returns the SHA-256 of what was
    // written as hex. Throws DownloadError; exceptions of the callbacks pass through. The
    // stop flag is read before every piece and while waiting.
    QByteArray run(const QUrl& url, const QString& dest);
    // Copies a local file into `dest` the same way (hash as written, size and digest checks).
    QByteArray copy(const QString& source, const QString& dest);

    // Wakes a wait so the stop flag is seen at once. Call on the download's thread.
    void wake();

private:
    struct State;
    // complete: the file is whole; cut: try again from the byte reached; start_over: the rest
    // came from another file, so what is here is dropped.
    enum class AttemptEnd { complete, cut, start_over };
    AttemptEnd _attempt(const QUrl& start, State& state, NetFailure& cut, QString& detail);
    QByteArray _finish(State& state, const QString& source);
    void _start_over(State& state);
    void _pause(std::chrono::milliseconds ms);

    QNetworkAccessManager& _network;
    const std::atomic_bool& _stop;
    DownloadSettings _settings;
    QEventLoop* _loop = nullptr;
};

} // namespace jov

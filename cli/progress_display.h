// How an installation's progress is shown: a bar redrawn in place on a terminal, plain lines
// anywhere else (a pipe, a file, a CI log).
#pragma once

#include <QString>
#include <QTimer>

#include <functional>

namespace jov::cli {

// Redraws are at most this far apart; a change that comes sooner is drawn by a timer once the
// time is up, and the last state is always drawn at the end.
inline constexpr qint64 PROGRESS_REDRAW_MS = 250;
// Without new data for this long, a download's rate and time left give way to "stalled".
inline constexpr qint64 PROGRESS_STALL_MS = 3000;

// "512 B", "1.5 KiB", "12.3 MiB", "1.02 GiB".
QString format_bytes(qint64 bytes);
// "0:04", "12:30", "1:02:03".
QString format_duration(qint64 seconds);

// "[#####.....]  45%  12.3 MiB / 27.0 MiB  4.1 MiB/s  0:04 left": the parts that are known.
// `total` 0 or less: no length was announced; `bytes_per_second` 0 or less: no rate yet.
// `stalled`: no data came for a while; "stalled" stands in for the rate and the time left.
QString format_progress_line(int percent, qint64 downloaded, qint64 total, double bytes_per_second,
    int width, bool stalled = false);

class ProgressDisplay {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;
    // Where the display's text goes (everything it writes; lines end with a line feed).
    using Writer = std::function<void(const QString&)>;

    // `terminal`: draw a bar in place; `columns`: the terminal's width (0: unknown). Without a
    // clock the steady clock serves, without a writer standard output.
    ProgressDisplay(bool terminal, int columns, Clock clock = {}, Writer write = {});

    void set_percent(int percent);
    void set_bytes(qint64 downloaded, qint64 total);
    // A line of the installation's log, written above the bar.
    void log(const QString& line);
    // Draws the last state and ends the bar's line, before a final message.
    void finish();

private:
    void _update(bool force);
    QString _bar_line() const;
    void _draw_bar();
    void _clear_bar();
    void _redraw_if_changed();
    double _rate() const;
    bool _stalled() const;

    bool _terminal;
    int _columns;
    int _percent = 0;
    qint64 _downloaded = 0;
    qint64 _total = 0;
    int _last_plain_step = -1;
    bool _bar_shown = false;
    Clock _clock;
    Writer _write;
    qint64 _first_byte_at = -1;
    qint64 _last_data_at = -1;
    qint64 _drawn_at = -1;
    QString _drawn; // the bar's text as last drawn
    // Draws what the rate limit held back, and the turn to "stalled" when no data comes.
    QTimer _redraw;
};

} // namespace jov::cli

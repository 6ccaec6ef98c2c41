// How an installation's progress is shown: a bar redrawn in place on a terminal, plain lines
// anywhere else (a pipe, a file, a CI log).
#pragma once

#include <QElapsedTimer>
#include <QString>

namespace jov::cli {

// Redraws are at most this far apart (the last state is always drawn at the end).
inline constexpr qint64 PROGRESS_REDRAW_MS = 250;

// "512 B", "1.5 KiB", "12.3 MiB", "1.02 GiB".
QString format_bytes(qint64 bytes);
// "0:04", "12:30", "1:02:03".
QString format_duration(qint64 seconds);

// "[#####.....]  45%  12.3 MiB / 27.0 MiB  4.1 MiB/s  0:04 left": the parts that are known.
// `total` 0 or less: no length was announced; `bytes_per_second` 0 or less: no rate yet.
QString format_progress_line(
    int percent, qint64 downloaded, qint64 total, double bytes_per_second, int width);

class ProgressDisplay {
public:
    // `terminal`: draw a bar in place; `columns`: the terminal's width (0: unknown).
    ProgressDisplay(bool terminal, int columns);

    void set_percent(int percent);
    void set_bytes(qint64 downloaded, qint64 total);
    // A line of the installation's log, written above the bar.
    void log(const QString& line);
    // Draws the last state and ends the bar's line, before a final message.
    void finish();

private:
    void _update(bool force);
    void _draw_bar();
    void _clear_bar();
    double _rate() const;

    bool _terminal;
    int _columns;
    int _percent = 0;
    qint64 _downloaded = 0;
    qint64 _total = 0;
    int _last_plain_step = -1;
    bool _bar_shown = false;
    QElapsedTimer _since_first_byte;
    QElapsedTimer _since_draw;
};

} // namespace jov::cli

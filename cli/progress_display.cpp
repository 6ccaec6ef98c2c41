/*
 * Turns percentages and byte counts into a progress bar on a terminal, or into one line per ten
 * percent elsewhere. The setters store the new state and call _update(), which draws at once or
 * leaves the change to a repeating timer. That timer needs a running event loop and also notices
 * when data stops coming. Log lines go through the display as well, so that the bar can be wiped
 * and drawn again beneath them. finish() must come before other output, as it stops the timer and
 * ends the bar's line.
 */
#include "cli/progress_display.h"

#include "cli/output.h"
#include "core/run_log.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace jov::cli {

namespace {

constexpr int BAR_CELLS = 24;
// The plain form reports every this many percent.
constexpr int PLAIN_STEP = 10;

} // namespace

QString format_bytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* const units[] = { "KiB", "MiB", "GiB", "TiB" };
    double value = double(bytes);
    int unit = -1;
    // At least 1024 bytes arrive here, so the loop runs at least once and `unit` is a valid index
    // afterwards. It stops at TiB however large the value is.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // Keeps about three digits: 1536 bytes give 1.50 KiB, 12.3 MiB has one decimal and 150 MiB
    // none.
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

QString format_duration(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString format_progress_line(
    int percent, qint64 downloaded, qint64 total, double bytes_per_second, int width, bool stalled)
{
    percent = std::clamp(percent, 0, 100);
    QStringList parts;
    parts << QStringLiteral("%1%").arg(percent, 3);
    if (downloaded > 0 || total > 0)
        parts << (total > 0 ? format_bytes(downloaded) + QStringLiteral(" / ") + format_bytes(total)
                            : format_bytes(downloaded));
    // Rate, time left and "stalled" all need downloaded < total, so they disappear once the
    // download is complete and do not appear when no length was announced.
    if (stalled && downloaded < total)
        parts << QStringLiteral("stalled");
    else if (bytes_per_second > 0 && downloaded < total)
        parts << format_bytes(qint64(bytes_per_second)) + QStringLiteral("/s");
    if (!stalled && bytes_per_second > 0 && total > 0 && downloaded < total)
        parts << format_duration(qint64(std::ceil(double(total - downloaded) / bytes_per_second)))
                + QStringLiteral(" left");
    const QString text = parts.join(QLatin1String("  "));
    // The bar takes what is left of the width, within limits.
    const int cells
        = width > 0 ? std::clamp(width - int(text.size()) - 4, 0, BAR_CELLS) : BAR_CELLS;
    if (cells < 5)
        return text;
    // Rounds down, so the bar is full only at 100 percent: 24 cells at 45 percent give 10.
    const int filled = cells * percent / 100;
    return QLatin1Char('[') + QString(filled, QLatin1Char('#'))
        + QString(cells - filled, QLatin1Char('.')) + QStringLiteral("] ") + text;
}

ProgressDisplay::ProgressDisplay(bool terminal, int columns, Clock clock, Writer write)
    : _terminal(terminal)
    , _columns(columns)
    , _clock(std::move(clock))
    , _write(std::move(write))
{
    if (!_clock)
        _clock = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    if (!_write)
        _write = &write_out;
    _redraw.setInterval(int(PROGRESS_REDRAW_MS));
    QObject::connect(&_redraw, &QTimer::timeout, &_redraw, [this] { _redraw_if_changed(); });
}

void ProgressDisplay::set_percent(int percent)
{
    _percent = std::clamp(percent, 0, 100);
    _update(false);
}

void ProgressDisplay::set_bytes(qint64 downloaded, qint64 total)
{
    const qint64 now = _clock();
    if (_first_byte_at < 0)
        _first_byte_at = now;
    // A report that repeats the old count does not move the time of the last data, so a connection
    // that stands still turns to "stalled" even while reports keep coming.
    if (downloaded != _downloaded || _last_data_at < 0)
        _last_data_at = now;
    _downloaded = downloaded;
    _total = total;
    _update(false);
}

// The average since the first report, not the current speed: 5,000,000 bytes after 2000 ms give
// 2,500,000 per second. The first 200 ms give 0, as so short a time would make the figure jump.
double ProgressDisplay::_rate() const
{
    if (_first_byte_at < 0)
        return 0;
    const qint64 ms = _clock() - _first_byte_at;
    return ms >= 200 ? double(_downloaded) * 1000.0 / double(ms) : 0;
}

bool ProgressDisplay::_stalled() const
{
    return _last_data_at >= 0 && _clock() - _last_data_at >= PROGRESS_STALL_MS;
}

void ProgressDisplay::log(const QString& line)
{
    if (_terminal)
        _clear_bar();
    run_log(line);
    _write(line + QLatin1Char('\n'));
    // _clear_bar() leaves `_bar_shown` set, which is how the bar is known to be due again below
    // the new line.
    if (_terminal && _bar_shown)
        _draw_bar();
}

void ProgressDisplay::finish()
{
    _redraw.stop();
    if (_terminal) {
        if (_bar_shown) {
            // Drawn once more because the rate limit may have held back the last change.
            _draw_bar();
            _write(QStringLiteral("\n"));
        }
        _bar_shown = false;
        return;
    }
    _update(true);
}

void ProgressDisplay::_update(bool force)
{
    if (!_terminal) {
        const int step = _percent / PLAIN_STEP;
        if (step == _last_plain_step && !force)
            return;
        // A step is printed once, even from finish(): 41 and 49 percent share step 4, and 50
        // starts the next line.
        if (step == _last_plain_step)
            return;
        _last_plain_step = step;
        // Width 1 leaves no room for a bar and rate 0 leaves out speed and time left, so the plain
        // line holds just the percentage and the sizes.
        const QString line = QStringLiteral("Progress: ")
            + format_progress_line(_percent, _downloaded, _total, 0, 1);
        run_log(line);
        _write(line + QLatin1Char('\n'));
        return;
    }
    // Held back for now; the timer draws it once the time is up.
    if (!force && _bar_shown && _clock() - _drawn_at < PROGRESS_REDRAW_MS && _percent < 100)
        return;
    _bar_shown = true;
    _draw_bar();
    if (!_redraw.isActive())
        _redraw.start();
}

void ProgressDisplay::_redraw_if_changed()
{
    // Compares the whole text, so a falling rate or the turn to "stalled" is drawn without a new
    // report, and an unchanged bar writes nothing.
    if (_bar_shown && _bar_line() != _drawn)
        _draw_bar();
}

QString ProgressDisplay::_bar_line() const
{
    // One column stays free, since writing into the last one can wrap the line, and a carriage
    // return would then no longer reach its start.
    const int width = _columns > 0 ? _columns - 1 : 79;
    const QString line
        = format_progress_line(_percent, _downloaded, _total, _rate(), width, _stalled());
    return line.left(width).leftJustified(width, QLatin1Char(' '));
}

void ProgressDisplay::_draw_bar()
{
    _drawn = _bar_line();
    // Padding instead of an erase sequence: works on every console.
    _write(QLatin1Char('\r') + _drawn);
    _drawn_at = _clock();
}

void ProgressDisplay::_clear_bar()
{
    if (!_bar_shown)
        return;
    const int width = _columns > 0 ? _columns - 1 : 79;
    _write(QLatin1Char('\r') + QString(width, QLatin1Char(' ')) + QLatin1Char('\r'));
}

} // namespace jov::cli

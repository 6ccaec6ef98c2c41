#include "cli/progress_display.h"

#include "cli/output.h"

#include <QStringList>

#include <algorithm>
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
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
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
    int percent, qint64 downloaded, qint64 total, double bytes_per_second, int width)
{
    percent = std::clamp(percent, 0, 100);
    QStringList parts;
    parts << QStringLiteral("%1%").arg(percent, 3);
    if (downloaded > 0 || total > 0)
        parts << (total > 0 ? format_bytes(downloaded) + QStringLiteral(" / ") + format_bytes(total)
                            : format_bytes(downloaded));
    if (bytes_per_second > 0 && downloaded < total)
        parts << format_bytes(qint64(bytes_per_second)) + QStringLiteral("/s");
    if (bytes_per_second > 0 && total > 0 && downloaded < total)
        parts << format_duration(qint64(std::ceil(double(total - downloaded) / bytes_per_second)))
                + QStringLiteral(" left");
    const QString text = parts.join(QLatin1String("  "));
    // The bar takes what is left of the width, within limits.
    const int cells
        = width > 0 ? std::clamp(width - int(text.size()) - 4, 0, BAR_CELLS) : BAR_CELLS;
    if (cells < 5)
        return text;
    const int filled = cells * percent / 100;
    return QLatin1Char('[') + QString(filled, QLatin1Char('#'))
        + QString(cells - filled, QLatin1Char('.')) + QStringLiteral("] ") + text;
}

ProgressDisplay::ProgressDisplay(bool terminal, int columns)
    : _terminal(terminal)
    , _columns(columns)
{ }

void ProgressDisplay::set_percent(int percent)
{
    _percent = std::clamp(percent, 0, 100);
    _update(false);
}

void ProgressDisplay::set_bytes(qint64 downloaded, qint64 total)
{
    if (!_since_first_byte.isValid())
        _since_first_byte.start();
    _downloaded = downloaded;
    _total = total;
    _update(false);
}

double ProgressDisplay::_rate() const
{
    if (!_since_first_byte.isValid())
        return 0;
    const qint64 ms = _since_first_byte.elapsed();
    return ms >= 200 ? double(_downloaded) * 1000.0 / double(ms) : 0;
}

void ProgressDisplay::log(const QString& line)
{
    if (_terminal)
        _clear_bar();
    print_out(line);
    if (_terminal && _bar_shown)
        _draw_bar();
}

void ProgressDisplay::finish()
{
    if (_terminal) {
        if (_bar_shown) {
            _draw_bar();
            write_out(QStringLiteral("\n"));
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
        if (step == _last_plain_step)
            return;
        _last_plain_step = step;
        print_out(QStringLiteral("Progress: ")
            + format_progress_line(_percent, _downloaded, _total, 0, 1));
        return;
    }
    if (!force && _bar_shown && _since_draw.isValid() && _since_draw.elapsed() < PROGRESS_REDRAW_MS
        && _percent < 100)
        return;
    _bar_shown = true;
    _draw_bar();
}

void ProgressDisplay::_draw_bar()
{
    const int width = _columns > 0 ? _columns - 1 : 79;
    QString line = format_progress_line(_percent, _downloaded, _total, _rate(), width);
    line = line.left(width).leftJustified(width, QLatin1Char(' '));
    // Padding instead of an erase sequence: works on every console.
    write_out(QLatin1Char('\r') + line);
    _since_draw.restart();
}

void ProgressDisplay::_clear_bar()
{
    if (!_bar_shown)
        return;
    const int width = _columns > 0 ? _columns - 1 : 79;
    write_out(QLatin1Char('\r') + QString(width, QLatin1Char(' ')) + QLatin1Char('\r'));
}

} // namespace jov::cli

/*
 * Carries the command line's text to the console and its questions to the user. What is written
 * passes through terminal_safe() on its way to either stream, while printed lines and answered
 * questions also go to the run log. The question helpers build on ask(), each reducing its result
 * further: to yes or no, to an interrupt, and finally to an exit code.
 */
#include "cli/output.h"

#include "core/run_log.h"
#include "platform/system/console.h"

#include <string>
#include <string_view>

namespace jov::cli {

namespace {

void write_to(platform::ConsoleStream stream, const QString& text)
{
    const QByteArray bytes = terminal_safe(text).toUtf8();
    platform::write_text(stream, std::string_view(bytes.constData(), size_t(bytes.size())));
}

} // namespace

QString terminal_safe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Covers the C0 range, DEL and the C1 range 0x80 to 0x9f, which some terminals obey like
        // escape sequences. A bell (0x07) comes out as the four characters \x07.
        const bool control = (u < 0x20 && u != u'\n' && u != u'\r' && u != u'\t') || u == 0x7f
            || (u >= 0x80 && u < 0xa0);
        if (control)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void write_out(const QString& text)
{
    write_to(platform::ConsoleStream::output, text);
}

void write_err(const QString& text)
{
    write_to(platform::ConsoleStream::error, text);
}

void print_out(const QString& line)
{
    run_log(line);
    write_out(line + QLatin1Char('\n'));
}

void print_err(const QString& line)
{
    run_log(line);
    write_err(line + QLatin1Char('\n'));
}

std::optional<QString> ask(const QString& question)
{
    write_out(question);
    std::string line;
    // Nobody pressed Enter in this case, so the line feed is written here to keep later output off
    // the question's line.
    if (platform::read_input_line(line) != platform::LineRead::line) {
        write_out(QStringLiteral("\n"));
        run_log(question + QStringLiteral("(no answer)"));
        return std::nullopt;
    }
    const QString answer = QString::fromStdString(line).trimmed();
    run_log(question + answer);
    return answer;
}

std::optional<bool> ask_yes_no_interruptible(const QString& question)
{
    const bool yes = ask_yes_no(question);
    // Asked after the read, because an interrupted read and a plain no both come back as false. A
    // flag left from before the question counts too, so a caller that expects one must clear it
    // first.
    if (platform::interrupt_requested())
        return std::nullopt;
    return yes;
}

int interrupted_exit()
{
    print_err(QStringLiteral("Canceled: nothing was changed."));
    return EXIT_CANCELED;
}

std::optional<int> refused_confirmation(const QString& question)
{
    const std::optional<bool> yes = ask_yes_no_interruptible(question);
    if (!yes)
        return interrupted_exit();
    if (!*yes) {
        print_err(QStringLiteral("Canceled: nothing was changed."));
        return EXIT_CANCELED;
    }
    return std::nullopt;
}

bool ask_yes_no(const QString& question)
{
    const std::optional<QString> answer = ask(question + QStringLiteral(" [y/N] "));
    if (!answer)
        return false;
    const QString a = answer->toLower();
    return a == u"y" || a == u"yes";
}

} // namespace jov::cli

#include "cli/output.h"

#include "core/run_log.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace jov::cli {

namespace {

void write_to(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void write_out(const QString& text)
{
    write_to(stdout, text);
}

void write_err(const QString& text)
{
    write_to(stderr, text);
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
    if (!std::getline(std::cin, line)) {
        write_out(QStringLiteral("\n"));
        run_log(question + QStringLiteral("(no answer)"));
        return std::nullopt;
    }
    const QString answer = QString::fromStdString(line).trimmed();
    run_log(question + answer);
    return answer;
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

// Writing to standard output and standard error, UTF-8, flushed at once.
#pragma once

#include <QString>

#include <optional>

namespace jov::cli {

// Exit codes, as --help documents them.
inline constexpr int EXIT_INSTALLED = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_CANCELED = 3;
inline constexpr int EXIT_LAUNCHER_RUNNING = 4;
inline constexpr int EXIT_NEEDS_ADMIN = 5;

void write_out(const QString& text);
void write_err(const QString& text);
// The text and a line feed.
void print_out(const QString& line);
void print_err(const QString& line);

// Asks on standard output and reads one line from standard input; none at its end.
std::optional<QString> ask(const QString& question);
// "y" or "yes" in any letter case; anything else, or no answer at all, is no.
bool ask_yes_no(const QString& question);

} // namespace jov::cli

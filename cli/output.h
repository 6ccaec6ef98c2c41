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
// install, repair: stopped during the updater download without a terminal to ask on; the build
// is installed and kept, the updater is not.
inline constexpr int EXIT_KEPT_WITHOUT_UPDATER = 6;
// repair: the recorded build is no longer offered, or not compatible with the launcher now.
inline constexpr int EXIT_NOT_REPAIRABLE = 7;
// install, repair, restore with --yes: whether RSI Launcher is running cannot be told (the
// process list cannot be read), and nobody is there to confirm it is closed.
inline constexpr int EXIT_RUN_STATE_UNKNOWN = 8;

void write_out(const QString& text);
void write_err(const QString& text);
// The text and a line feed.
void print_out(const QString& line);
void print_err(const QString& line);

// Asks on standard output and reads one line from standard input; none at its end.
std::optional<QString> ask(const QString& question);
// "y" or "yes" in any letter case; anything else, or no answer at all, is no.
bool ask_yes_no(const QString& question);
// The same, but nothing when the user interrupts (Ctrl+C, SIGTERM, SIGHUP) while it waits.
std::optional<bool> ask_yes_no_interruptible(const QString& question);
// Says that the command was interrupted with nothing changed; the exit code for it.
int interrupted_exit();
// Asks before a change: nothing when the answer is yes, else the exit code of a command that
// stops there with nothing changed (interrupted, or answered no), its line already printed.
std::optional<int> refused_confirmation(const QString& question);

// Text as it may reach a terminal: control characters other than line feed, carriage return
// and tab are shown escaped ("\x1b"), never sent (a catalogue's texts could move the cursor,
// retitle the window or worse).
QString terminal_safe(const QString& text);

} // namespace jov::cli

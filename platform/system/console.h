// The console of a command-line program: whether a stream is a terminal, its width, UTF-8
// output, and Ctrl+C turned into a request that the program polls.
#pragma once

#include <string>
#include <string_view>

namespace jov::platform {

enum class ConsoleStream { input, output, error };

// True when the stream is an interactive terminal (a console window on Windows).
bool is_terminal(ConsoleStream stream);

// Columns of the terminal that standard output writes to; 0 when unknown.
int terminal_columns();

// Makes the console show UTF-8 output as such (Windows consoles use a code page otherwise).
void use_utf8_console_output();

// Writes UTF-8 text to standard output or standard error (input: nothing) and flushes it. A
// Windows console is handed the characters (WriteConsoleW), so they show right whatever its
// code page; a pipe or a file gets the UTF-8 bytes, as on every other system.
void write_text(ConsoleStream stream, std::string_view utf8);

// From now on Ctrl+C and the requests to end (SIGINT, SIGTERM, SIGHUP; the console's Ctrl+C,
// Ctrl+Break and close on Windows) no longer end the process but only set a flag that
// interrupt_requested() reads. Safe to call again.
void catch_interrupts();
bool interrupt_requested();
// Forgets an interrupt that has been answered, so the next one is seen.
void clear_interrupt_request();

enum class LineRead { line, end_of_input, interrupted };
// One line of standard input without its line break; a wait that an interrupt (as above)
// ends with `interrupted`.
LineRead read_input_line(std::string& line);

} // namespace jov::platform

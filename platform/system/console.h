// The console of a command-line program: whether a stream is a terminal, its width, UTF-8
// output, and Ctrl+C turned into a request that the program polls.
#pragma once

namespace jov::platform {

enum class ConsoleStream { input, output, error };

// True when the stream is an interactive terminal (a console window on Windows).
bool is_terminal(ConsoleStream stream);

// Columns of the terminal that standard output writes to; 0 when unknown.
int terminal_columns();

// Makes the console show UTF-8 output as such (Windows consoles use a code page otherwise).
void use_utf8_console_output();

// From now on Ctrl+C (SIGINT; the console's Ctrl+C and Ctrl+Break on Windows) no longer ends
// the process but only sets a flag that interrupt_requested() reads. Safe to call again.
void catch_interrupts();
bool interrupt_requested();

} // namespace jov::platform

// Starting other programs: a hidden run whose output is captured, and a detached start.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace jov::platform {

struct CapturedRun {
    unsigned long exit_code = 0;
    std::string output; // standard output and standard error, joined, as raw bytes
};

// One argument as the Microsoft C runtime and CommandLineToArgvW read it back unchanged:
// as it is when it needs nothing, else in double quotes with inner quotes escaped and the
// backslashes before a quote (also the closing one) doubled. Empty gives "".
std::string quote_windows_argument(const std::string& arg);

// The Windows command line for `program` and `args`: the program in double quotes, each
// argument quoted and escaped only where it needs it (blanks, tabs, double quotes, empty).
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

// Full path of a program in the system folder; empty on other systems or when the folder is
// unknown. System tools are started by this path only, never looked up on the search path:
// an installer usually runs from a downloads folder, where a planted copy would otherwise run.
std::string system_program_path(const std::string& file_name);

// Starts `program` (a full path) with `args` without any window (STARTF_USESHOWWINDOW with
// SW_HIDE, CREATE_NO_WINDOW), standard error joined to standard output, no input; waits for
// it to end and returns its exit code and everything it wrote. Nothing when it could not be
// started, or when it has not ended within `time_limit`: then it is ended by force, so a
// program that hangs never holds the caller longer. On other systems the program runs the same
// way (no terminal input, both output streams captured).
std::optional<CapturedRun> run_hidden_capture(const std::string& program,
    const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit = std::chrono::seconds(10));

struct StartResult {
    bool started = false;
    std::string error; // the system's description when not started
};

// Starts `program` without arguments in `working_folder` and lets it run on its own: it is
// neither waited for nor watched, and inherits no handles.
StartResult start_program(const std::string& program, const std::string& working_folder);

} // namespace jov::platform

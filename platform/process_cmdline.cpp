#include "platform/process_run.h"

namespace jov::platform {

namespace {

// Quoting that the Microsoft C runtime and CommandLineToArgvW read back as the same text.
void append_argument(std::string& line, const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line.append(arg);
        return;
    }
    line.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            line.append(backslashes * 2 + 1, '\\'); // escape them and the quote
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, '\\'); // keep them from escaping the closing quote
    line.push_back('"');
}

} // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args)
{
    // The program name is read up to the next double quote, without escapes; a path never
    // holds one.
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line.push_back(' ');
        append_argument(line, arg);
    }
    return line;
}

} // namespace jov::platform

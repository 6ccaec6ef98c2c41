#include "platform/processes/process_run.h"

namespace jov::platform {

std::string quote_windows_argument(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\'); // escape them and the quote
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\'); // keep them from escaping the closing quote
    quoted.push_back('"');
    return quoted;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args)
{
    // The program name is read up to the next double quote, without escapes; a path never
    // holds one.
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line.push_back(' ');
        line.append(quote_windows_argument(arg));
    }
    return line;
}

} // namespace jov::platform

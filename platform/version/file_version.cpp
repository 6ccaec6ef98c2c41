/*
 * Reduces free-form version text to its leading digit runs, so "v1.02, build 7 (8)" becomes
 * "1.02.7".
 */
#include "platform/version/file_version.h"

namespace jov::platform {

std::optional<std::string> normalize_version_text(std::string_view text)
{
    std::string out;
    int runs = 0;
    size_t i = 0;
    while (i < text.size() && runs < 3) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        // The dot goes in before a run, not after it, so the result cannot end in one.
        if (runs++ > 0)
            out.push_back('.');
        out.append(text.substr(start, i - start));
    }
    if (runs == 0)
        return std::nullopt;
    return out;
}

} // namespace jov::platform

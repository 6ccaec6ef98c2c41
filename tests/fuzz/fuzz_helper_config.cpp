// The community helper's files: winedir.conf (the prefix) and its launch script's wine_path
// (the runner).
#include "fuzz_check.h"

#include "platform/wine/wine_sources.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto prefix = jov::platform::read_winedir_conf(bytes)) {
        FUZZ_CHECK(!prefix->empty());
        FUZZ_CHECK(prefix->find('\n') == std::string::npos);
        FUZZ_CHECK(prefix->front() != ' ' && prefix->back() != ' ');
    }
    if (const auto runner = jov::platform::read_helper_wine_path(bytes)) {
        FUZZ_CHECK(!runner->empty());
        // A command substitution means "wine on PATH", never a folder.
        FUZZ_CHECK(runner->find("$(") == std::string::npos);
        FUZZ_CHECK(runner->find('`') == std::string::npos);
        FUZZ_CHECK(runner->find('\n') == std::string::npos);
    }
    return 0;
}

// Wine's desktop entries: the Exec value of the [Desktop Entry] group, split into arguments the
// way the desktop does, and the WINEPREFIX assignment in front of the command.
#include "fuzz_check.h"

#include "platform/wine/wine_sources.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The file, and the bytes taken as an Exec value straight away.
    const auto exec = jov::platform::read_desktop_exec(bytes);
    if (exec)
        FUZZ_CHECK(!exec->empty() && exec->size() <= size);
    const std::string exec_text = exec.value_or(std::string());
    for (const std::string_view value : { std::string_view(exec_text), bytes }) {
        const auto args = jov::platform::split_desktop_exec(value);
        if (!args)
            continue;
        FUZZ_CHECK(!args->empty());
        std::size_t total = 0;
        for (const std::string& a : *args) {
            FUZZ_CHECK(!a.empty());
            total += a.size();
        }
        FUZZ_CHECK(total <= value.size());
        if (const auto prefix = jov::platform::wineprefix_of_command(*args))
            FUZZ_CHECK(!prefix->empty());
    }
    return 0;
}

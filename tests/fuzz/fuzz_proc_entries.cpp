// /proc/<pid>/cmdline and environ of processes of any kind, and a Proton prefix's config_info.
#include "fuzz_check.h"

#include "platform/wine/wine_sources.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> entries = jov::platform::split_nul_args(bytes);
    // Joined again with NUL bytes they are the input, up to one closing NUL.
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(entries[i].find('\0') == std::string::npos);
        if (i > 0)
            joined.push_back('\0');
        joined += entries[i];
    }
    FUZZ_CHECK(joined == bytes || joined + '\0' == bytes);
    for (const char* name : { "WINEPREFIX", "HOME", "FLATPAK_ID", "STEAM_COMPAT_DATA_PATH" }) {
        if (const auto value = jov::platform::environ_value(bytes, name)) {
            FUZZ_CHECK(value->find('\0') == std::string::npos);
            FUZZ_CHECK(value->size() < size);
        }
    }
    if (const auto proton = jov::platform::read_proton_folder(bytes)) {
        FUZZ_CHECK(!proton->empty() && proton->front() == '/');
        FUZZ_CHECK(proton->size() < size);
    }
    return 0;
}

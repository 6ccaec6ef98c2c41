// Steam's files: libraryfolders.vdf (text KeyValues) and shortcuts.vdf (binary KeyValues), both
// read from the same bytes, as either could be anything a disk holds.
#include "fuzz_check.h"

#include "platform/wine/wine_sources.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& library : jov::platform::read_steam_library_folders(bytes)) {
        FUZZ_CHECK(!library.empty());
        FUZZ_CHECK(library.size() <= size);
    }
    const auto shortcuts = jov::platform::read_steam_shortcuts(bytes);
    // Each shortcut takes at least its type byte, a name and the end byte.
    FUZZ_CHECK(shortcuts.size() * 3 <= size);
    for (const jov::platform::SteamShortcut& s : shortcuts) {
        const std::uint32_t id = jov::platform::steam_shortcut_appid(s);
        if (!s.appid)
            FUZZ_CHECK((id & 0x80000000u) != 0);
        FUZZ_CHECK((jov::platform::steam_shortcut_game_id(id) >> 32) == id);
        FUZZ_CHECK(jov::platform::unquoted_shortcut_path(s.exe).size() <= s.exe.size());
    }
    return 0;
}

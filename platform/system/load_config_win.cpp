// The image's load configuration, for the release programs (cmake/windows_release.cmake links
// it in and tools/pe_load_config.py points the PE header at it, which GNU ld 2.40 does not).
//
// Windows looks for a DLL the program imports in the program's own folder first, unless it is
// one of its known DLLs. Qt imports several that are not (version.dll, dwmapi.dll, uxtheme.dll,
// winmm.dll, ...), and an installer is usually started from a downloads folder, where any file
// may lie. DependentLoadFlags makes Windows 10 (1607) and later resolve the program's imports
// from the system folder only.
#include <windows.h>

// Constant data: the loader reads it before any of the program's code has run.
extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    // The field this SDK still calls Reserved1.
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
}

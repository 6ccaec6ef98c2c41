// Process set-up that has to happen before any window exists.
#pragma once

#include <string>

namespace jov::platform {

// Which step of the DPI cascade was reached. The call's own result is not looked at.
enum class DpiStep {
    none, // not Windows, or no entry point found
    awareness_context, // user32 SetProcessDpiAwarenessContext(SYSTEM_AWARE)
    shcore_awareness, // shcore SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE)
    dpi_aware, // user32 SetProcessDPIAware
};

// The entry points the cascade may use; null means "not exported".
struct DpiEntryPoints {
    void* set_awareness_context = nullptr; // BOOL WINAPI (DPI_AWARENESS_CONTEXT)
    void* set_shcore_awareness = nullptr; // HRESULT WINAPI (int)
    void* set_dpi_aware = nullptr; // BOOL WINAPI (void)
};

// System-DPI awareness, not per-monitor: the first entry point that can be reached wins.
DpiStep enable_system_dpi_awareness();
// The cascade over given entry points, so the fallbacks can be exercised.
DpiStep run_dpi_cascade(const DpiEntryPoints& entry_points);

// Explicit AppUserModelID of the process; false when it could not be set (always on other
// systems).
bool set_app_user_model_id(const std::string& id_utf8);
// Reads it back; empty when unset or unavailable.
std::string app_user_model_id();

} // namespace jov::platform

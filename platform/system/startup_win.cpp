/*
 * Sets the DPI awareness and the application ID of the process through functions looked up by name
 * at run time, so the program still starts on a Windows that lacks one of them.
 * enable_system_dpi_awareness gathers the entry points, and run_dpi_cascade calls the first one
 * present.
 */
#include "platform/system/startup.h"

#include "platform/system/win_util.h"

#include <shobjidl.h>

namespace jov::platform {

namespace {
using SetAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using SetShcoreAwarenessFn = HRESULT(WINAPI*)(int);
using SetDpiAwareFn = BOOL(WINAPI*)();
using SetAppIdFn = HRESULT(WINAPI*)(PCWSTR);
using GetAppIdFn = HRESULT(WINAPI*)(PWSTR*);

// The value of PROCESS_SYSTEM_DPI_AWARE, passed as a plain int so that its enum need not be
// declared.
constexpr int PROCESS_SYSTEM_DPI_AWARE_VALUE = 1;
} // namespace

// Only a null pointer leads on to the next step; a call that fails still ends the cascade. The
// casts check nothing, so each pointer must have the signature noted in DpiEntryPoints.
DpiStep run_dpi_cascade(const DpiEntryPoints& ep)
{
    if (ep.set_awareness_context) {
        // DPI_AWARENESS_CONTEXT_SYSTEM_AWARE is the handle value -2.
        reinterpret_cast<SetAwarenessContextFn>(ep.set_awareness_context)(
            reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2)));
        return DpiStep::awareness_context;
    }
    if (ep.set_shcore_awareness) {
        reinterpret_cast<SetShcoreAwarenessFn>(ep.set_shcore_awareness)(
            PROCESS_SYSTEM_DPI_AWARE_VALUE);
        return DpiStep::shcore_awareness;
    }
    if (ep.set_dpi_aware) {
        reinterpret_cast<SetDpiAwareFn>(ep.set_dpi_aware)();
        return DpiStep::dpi_aware;
    }
    return DpiStep::none;
}

DpiStep enable_system_dpi_awareness()
{
    win::SystemLibrary user32(L"user32.dll");
    DpiEntryPoints ep;
    ep.set_awareness_context = reinterpret_cast<void*>(
        user32.get<SetAwarenessContextFn>("SetProcessDpiAwarenessContext"));
    // The cascade stops at this entry point, so the other two can stay null.
    if (ep.set_awareness_context)
        return run_dpi_cascade(ep);
    // shcore.dll is only loaded when the first step is not available.
    win::SystemLibrary shcore(L"shcore.dll");
    ep.set_shcore_awareness
        = reinterpret_cast<void*>(shcore.get<SetShcoreAwarenessFn>("SetProcessDpiAwareness"));
    ep.set_dpi_aware = reinterpret_cast<void*>(user32.get<SetDpiAwareFn>("SetProcessDPIAware"));
    return run_dpi_cascade(ep);
}

bool set_app_user_model_id(const std::string& id_utf8)
{
    win::SystemLibrary shell32(L"shell32.dll");
    auto fn = shell32.get<SetAppIdFn>("SetCurrentProcessExplicitAppUserModelID");
    if (!fn)
        return false;
    return SUCCEEDED(fn(win::widen(id_utf8).c_str()));
}

std::string app_user_model_id()
{
    win::SystemLibrary shell32(L"shell32.dll");
    auto fn = shell32.get<GetAppIdFn>("GetCurrentProcessExplicitAppUserModelID");
    if (!fn)
        return {};
    PWSTR id = nullptr;
    if (FAILED(fn(&id)) || !id)
        return {};
    std::string out = win::narrow(id);
    // The string comes from the COM task allocator and belongs to the caller, so it is freed here
    // once its text has been copied.
    CoTaskMemFree(id);
    return out;
}

} // namespace jov::platform

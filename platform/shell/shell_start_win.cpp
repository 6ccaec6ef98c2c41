/*
 * Starts a program from inside the desktop shell's process by walking COM interfaces from the
 * shell's window list to its IShellDispatch2 and calling ShellExecute on that. Both shell
 * functions open a COM scope and then run the same walk, so a failed step means "unreachable" to
 * one and "unavailable" to the other. The scope is declared before the interface holders because
 * locals are destroyed in reverse order, and interfaces must be released before COM is shut down.
 * The elevation check stands apart and needs only the process token.
 */
#include "platform/shell/shell_start.h"

#include "platform/system/win_util.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace jov::platform {

namespace {

// Releases a COM interface at the end of its scope.
template <typename T> class Com {
public:
    Com() = default;
    ~Com()
    {
        if (_p)
            _p->Release();
    }
    // A copy would release the same reference twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // The called function writes straight into the raw pointer, so one already held would be lost
    // without a Release; fill a holder only once.
    T** put() { return &_p; }
    void** put_void() { return reinterpret_cast<void**>(&_p); }
    T* operator->() const { return _p; }
    T* get() const { return _p; }
    explicit operator bool() const { return _p != nullptr; }

private:
    T* _p = nullptr;
};

class ComScope {
public:
    ComScope()
        : _hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    { }
    ~ComScope()
    {
        // S_FALSE (already initialized) counts as success and needs its CoUninitialize too.
        // RPC_E_CHANGED_MODE added no count, so undoing it would take COM away from whoever set it
        // up on this thread.
        if (SUCCEEDED(_hr))
            CoUninitialize();
    }
    // RPC_E_CHANGED_MODE: COM is already up on this thread in another mode, which serves too.
    bool ok() const { return SUCCEEDED(_hr) || _hr == RPC_E_CHANGED_MODE; }

private:
    HRESULT _hr;
};

// The desktop's IShellDispatch2, or nothing.
bool desktop_dispatch(Com<IShellDispatch2>& out)
{
    Com<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
            windows.put_void())))
        return false;
    VARIANT loc;
    VariantInit(&loc);
    loc.vt = VT_I4;
    loc.lVal = CSIDL_DESKTOP;
    VARIANT empty;
    VariantInit(&empty);
    long hwnd = 0;
    Com<IDispatch> found;
    // S_FALSE is a success code that FAILED would let through, so the result is compared with S_OK
    // and the pointer is checked as well.
    if (windows->FindWindowSW(&loc, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, found.put())
            != S_OK
        || !found)
        return false;
    Com<IServiceProvider> provider;
    if (FAILED(found->QueryInterface(IID_IServiceProvider, provider.put_void())))
        return false;
    Com<IShellBrowser> browser;
    if (FAILED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.put_void())))
        return false;
    Com<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.put())) || !view)
        return false;
    // The view's background object leads to the shell's Application object. That object lives in
    // the shell's process, which is why a program started through it gets the shell's rights and
    // not those of this process.
    Com<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.put_void())))
        return false;
    Com<IShellFolderViewDual> folder_view;
    if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folder_view.put_void())))
        return false;
    Com<IDispatch> application;
    if (FAILED(folder_view->get_Application(application.put())) || !application)
        return false;
    return SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, out.put_void())) && out;
}

// A BSTR that frees itself.
class Bstr {
public:
    explicit Bstr(const std::wstring& s)
        : _b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size())))
    { }
    ~Bstr() { SysFreeString(_b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return _b; }

private:
    BSTR _b;
};

// The variant only borrows the string: calling VariantClear on it would free memory that the Bstr
// frees again.
VARIANT text_variant(BSTR b)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b; // owned by the Bstr
    return v;
}

} // namespace

bool is_process_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    win::Handle holder(token);
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        return false;
    return elevation.TokenIsElevated != 0;
}

bool desktop_shell_reachable()
{
    ComScope com;
    if (!com.ok())
        return false;
    Com<IShellDispatch2> dispatch;
    return desktop_dispatch(dispatch);
}

ShellStartResult start_through_desktop_shell(
    const std::string& program, const std::string& working_folder)
{
    ComScope com;
    Com<IShellDispatch2> dispatch;
    // Nothing has been attempted up to here, so this is "unavailable" and carries no error text.
    if (!com.ok() || !desktop_dispatch(dispatch))
        return { false, true, {} };
    // These strings must outlive the ShellExecute call, since the variants below hold their bare
    // pointers.
    Bstr file(win::widen(program));
    Bstr args(L"");
    Bstr folder(win::widen(working_folder));
    Bstr verb(L"open");
    VARIANT v_args = text_variant(args.get());
    VARIANT v_folder = text_variant(folder.get());
    VARIANT v_verb = text_variant(verb.get());
    VARIANT v_show;
    VariantInit(&v_show);
    v_show.vt = VT_I4;
    v_show.lVal = SW_SHOWNORMAL;
    const HRESULT hr = dispatch->ShellExecute(file.get(), v_args, v_folder, v_verb, v_show);
    // The shell answers S_FALSE, a success code, when it could not start the program (a
    // missing file, a path too long for it): only S_OK means something was started.
    if (hr == S_OK)
        return { true, false, {} };
    if (hr == S_FALSE)
        return { false, false, "the desktop shell could not start the program" };
    return { false, false, win::error_text(static_cast<DWORD>(hr)) };
}

} // namespace jov::platform

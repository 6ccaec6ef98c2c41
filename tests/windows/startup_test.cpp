/*
 * Checks the process start-up helpers, the native message box and the version resource of a probe
 * program. The DPI tests hand fake entry points to the cascade; the fakes record their calls in
 * file-level variables, so each scenario calls reset() first. The message box is tested once
 * through a hook and once for real, with a second thread closing it. The resource test reads the
 * strings, icon and manifest out of an executable that lies beside the test.
 */
#include "platform/shell/message_box.h"
#include "platform/system/startup.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <windows.h>

#include <string>
#include <vector>

using namespace jov::platform;

namespace {
int g_context_calls = 0;
int g_shcore_calls = 0;
// Starts at -1 so that a fake that was never called cannot pass for one that received the expected
// 1.
int g_shcore_value = -1;
int g_aware_calls = 0;
HANDLE g_context_value = nullptr;

BOOL WINAPI fake_context(HANDLE h)
{
    ++g_context_calls;
    g_context_value = h;
    return FALSE; // a failing call still ends the cascade
}
// Fails on purpose: the cascade must still stop here and not go on to the last entry point.
HRESULT WINAPI fake_shcore(int v)
{
    ++g_shcore_calls;
    g_shcore_value = v;
    return E_ACCESSDENIED;
}
BOOL WINAPI fake_aware()
{
    ++g_aware_calls;
    return TRUE;
}
void reset()
{
    g_context_calls = g_shcore_calls = g_aware_calls = 0;
    g_shcore_value = -1;
    g_context_value = nullptr;
}
} // namespace

TEST(DpiCascade, FirstReachableEntryPointWins)
{
    reset();
    DpiEntryPoints all { reinterpret_cast<void*>(&fake_context),
        reinterpret_cast<void*>(&fake_shcore), reinterpret_cast<void*>(&fake_aware) };
    EXPECT_EQ(run_dpi_cascade(all), DpiStep::awareness_context);
    EXPECT_EQ(g_context_calls, 1);
    // The cast through INT_PTR sign-extends -2 to pointer width, so the comparison also holds in
    // 64-bit builds.
    EXPECT_EQ(g_context_value, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2)));
    EXPECT_EQ(g_shcore_calls + g_aware_calls, 0);
}

TEST(DpiCascade, FallsBackToShcoreThenDpiAware)
{
    reset();
    DpiEntryPoints no_context { nullptr, reinterpret_cast<void*>(&fake_shcore),
        reinterpret_cast<void*>(&fake_aware) };
    EXPECT_EQ(run_dpi_cascade(no_context), DpiStep::shcore_awareness);
    EXPECT_EQ(g_shcore_value, 1);
    EXPECT_EQ(g_aware_calls, 0);

    reset();
    DpiEntryPoints only_aware { nullptr, nullptr, reinterpret_cast<void*>(&fake_aware) };
    EXPECT_EQ(run_dpi_cascade(only_aware), DpiStep::dpi_aware);
    EXPECT_EQ(g_aware_calls, 1);

    // With all pointers null there is nothing to call, and the cascade has to report that instead
    // of calling through null.
    EXPECT_EQ(run_dpi_cascade(DpiEntryPoints {}), DpiStep::none);
}

// The step names the entry point that was reached, not its success, so this holds even if the
// system refuses the change.
TEST(DpiCascade, RealSystemTakesTheAwarenessContext)
{
    // user32 of every supported Windows (and of Wine) exports SetProcessDpiAwarenessContext.
    EXPECT_EQ(enable_system_dpi_awareness(), DpiStep::awareness_context);
}

TEST(AppUserModelId, IsSetAndReadBack)
{
    EXPECT_TRUE(set_app_user_model_id("JOV.Installer"));
    // Wine accepts the id but does not keep it; Windows hands it back.
    const std::string id = app_user_model_id();
    if (!id.empty()) {
        EXPECT_EQ(id, "JOV.Installer");
    }
}

TEST(NativeMessageBox, SeamReceivesWideTextAndWarningType)
{
    std::wstring text, title;
    unsigned type = 0;
    // The hook captures the locals by reference, so it has to be removed before they go out of
    // scope.
    set_native_message_box_hook(
        [&](const std::wstring& t, const std::wstring& ti, unsigned ty, std::uintptr_t) {
            text = t;
            title = ti;
            type = ty;
            return true;
        });
    EXPECT_TRUE(show_native_message_box("Grüße\nzweite Zeile", "JOV Installer"));
    set_native_message_box_hook({});
    EXPECT_EQ(text, L"Gr\u00fc\u00dfe\nzweite Zeile");
    EXPECT_EQ(title, L"JOV Installer");
    // The call above passes no type, so this is the default one.
    EXPECT_EQ(type, 0x30u);
}

TEST(NativeMessageBox, OwnerIsSetAndCannotBeUsedUnderneath)
{
    HWND owner = CreateWindowExW(0, L"STATIC", L"JOV owner window", WS_OVERLAPPEDWINDOW, 0, 0, 200,
        100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!owner)
        GTEST_SKIP() << "no window can be made here (no display for Wine)";
    std::atomic<HWND> seen_owner { nullptr };
    std::atomic<bool> owner_disabled { false };
    // The message box blocks the calling thread until it is closed, so a second thread must find
    // it, look at it and dismiss it.
    std::thread closer([&] {
        jov::wintest::wait_until([&] {
            HWND box = FindWindowW(L"#32770", L"JOV owner test");
            if (!box)
                return false;
            // Owner and enabled state are read before the OK command is posted, because the box
            // may be gone right after.
            seen_owner = GetWindow(box, GW_OWNER);
            owner_disabled = !IsWindowEnabled(owner);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return true;
        });
    });
    const bool shown = show_native_message_box(
        "text", "JOV owner test", NATIVE_BOX_WARNING_OK, reinterpret_cast<std::uintptr_t>(owner));
    // Joining first makes sure the thread has stored its findings and no longer uses the captured
    // locals.
    closer.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(seen_owner.load(), owner);
    EXPECT_TRUE(owner_disabled.load());
    EXPECT_TRUE(IsWindowEnabled(owner)); // usable again once the box is gone
    DestroyWindow(owner);
}

namespace {
// Returns a copy, as the queried pointer points into `data`. A missing key gives an empty string,
// which then fails the comparison in the test.
std::wstring query_string(const std::vector<BYTE>& data, const wchar_t* key)
{
    wchar_t* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&value), &len) || !value)
        return {};
    return std::wstring(value);
}

std::wstring sibling(const wchar_t* name)
{
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring path(buf, n);
    // Keeps the last separator: "C:\t\test.exe" becomes "C:\t\". Without a separator npos + 1
    // wraps to 0 and the path becomes empty.
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + name;
}
} // namespace

TEST(ResourceScript, VersionStringsReadBack)
{
    const std::wstring exe = sibling(L"installer_rc_probe.exe");
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));

    // Points into `data` after the query, so the buffer has to outlive it.
    struct Translation {
        WORD lang, codepage;
    }* tr = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(
        data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &len));
    ASSERT_GE(len, sizeof(Translation));
    EXPECT_EQ(tr->lang, 0x0409);
    EXPECT_EQ(tr->codepage, 0x04B0);

    // The key is the language and code page checked above, written as hex: 0409 followed by 04B0.
    const wchar_t* base = L"\\StringFileInfo\\040904B0\\";
    EXPECT_EQ(query_string(data, (std::wstring(base) + L"FileVersion").c_str()), L"2.0.7.0");
    EXPECT_EQ(query_string(data, (std::wstring(base) + L"ProductVersion").c_str()), L"2.0.7");
    EXPECT_EQ(
        query_string(data, (std::wstring(base) + L"FileDescription").c_str()), L"JOV Installer");
    EXPECT_EQ(query_string(data, (std::wstring(base) + L"InternalName").c_str()), L"JOV Installer");
    EXPECT_EQ(query_string(data, (std::wstring(base) + L"ProductName").c_str()), L"JOV Installer");
    EXPECT_EQ(query_string(data, (std::wstring(base) + L"OriginalFilename").c_str()),
        L"JOV Installer.exe");

    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 2);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), 0);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), 7);

    // The icon resource made it in as well.
    HMODULE mod = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Mapped as data, so the resources can be looked up without running any of the probe's code.
    ASSERT_NE(mod, nullptr);
    EXPECT_NE(
        FindResourceW(mod, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr); // RT_GROUP_ICON
    EXPECT_NE(
        FindResourceW(mod, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr); // RT_MANIFEST
    FreeLibrary(mod);
}

// The discovery strategies against the real system under Wine: processes really started,
// registry entries written with the registry API, shortcuts saved by the shell-link writer.
#include "platform/processes/process_list.h"
#include "platform/processes/process_run.h"
#include "platform/shell/discovery.h"
#include "platform/shell/shell_link.h"
#include "platform/shell/uninstall_registry.h"
#include "platform/system/text.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace jov::platform;
using namespace jov::wintest;
namespace fs = std::filesystem;

namespace {

// The program's recognition rules live in its Qt layer, which this rig does not build. These
// stand-ins follow the same rules for the plain cases the tests make: an existing path, an
// "RSI Launcher.exe" or any file in an install root, the root itself, and quoted command lines.
std::optional<std::string> existing_full_path(const std::string& text)
{
    // Strips white space first and quotes second, so a value such as "C:\a.exe" in quotes becomes
    // C:\a.exe before the lookup.
    std::string t = trim_white_space(text);
    while (!t.empty() && t.front() == '"')
        t.erase(t.begin());
    while (!t.empty() && t.back() == '"')
        t.pop_back();
    // Empty text, or text made of quotes alone, ends here and is never resolved against the
    // current folder.
    if (t.empty())
        return std::nullopt;
    wchar_t full[MAX_PATH + 1] = {};
    // GetFullPathNameW works on the text alone and does not look at the disk, so existence needs
    // the attribute check below. That check accepts files and folders alike.
    if (!GetFullPathNameW(widen(t).c_str(), MAX_PATH, full, nullptr))
        return std::nullopt;
    if (GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    return narrow(full);
}

bool is_install_root(const fs::path& folder)
{
    // Both files must be there. Removing either one turns a tree into a non-root, which the test
    // with the missing archive relies on.
    return fs::is_regular_file(folder / L"RSI Launcher.exe")
        && fs::is_regular_file(folder / L"resources" / L"app.asar");
}

// Builds the rule set passed to the discovery calls. The path rules go through existing_full_path,
// so a path that is not on disk gives nothing, whichever strategy supplied it.
RecognitionRules test_rules()
{
    RecognitionRules rules;
    rules.is_launcher_exe_name
        = [](const std::string& name) { return lower_text(name) == "rsi launcher.exe"; };
    rules.normalize_user_path = existing_full_path;
    rules.path_from_registry_command = [](const std::string& value) -> std::optional<std::string> {
        // A plain path is tried first, because it may hold spaces or ".exe" in the middle. A
        // command line with arguments names no existing file and falls through to the parsing
        // below.
        if (auto path = existing_full_path(value))
            return path;
        // A command line: the quoted program, or the text up to ".exe".
        std::string t = trim_white_space(value);
        if (!t.empty() && t.front() == '"')
            return existing_full_path(t.substr(1, t.find('"', 1) - 1));
        // Without quotes the program ends after the first ".exe" in any letter case: in C:\a\b.exe
        // /S it is found at 6, so the first 10 characters are kept.
        const std::size_t exe = lower_text(t).find(".exe");
        return exe == std::string::npos ? std::nullopt : existing_full_path(t.substr(0, exe + 4));
    };
    // A folder must be an install root itself. For a file its parent folder is tested, whatever
    // the file is called, so an uninstaller beside the launcher also leads to the root.
    rules.root_from_path = [](const std::string& text) -> std::optional<std::string> {
        const auto path = existing_full_path(text);
        if (!path)
            return std::nullopt;
        const fs::path p(widen(*path));
        if (fs::is_directory(p))
            return is_install_root(p) ? path : std::nullopt;
        if (is_install_root(p.parent_path()))
            return narrow(p.parent_path().wstring());
        return std::nullopt;
    };
    // Checks the archive again instead of relying on root_from_path, since this rule can be given
    // a root on its own.
    rules.app_asar_from_root = [](const std::string& root) -> std::optional<std::string> {
        const fs::path asar = fs::path(widen(root)) / L"resources" / L"app.asar";
        if (!fs::is_regular_file(asar))
            return std::nullopt;
        return narrow(asar.wstring());
    };
    return rules;
}

// Only what the tests made: other software in the prefix may have entries of its own.
std::vector<std::string> below(const std::vector<std::string>& paths, const fs::path& base)
{
    std::vector<std::string> out;
    // Both sides are lowered, because the same folder may come back in another letter case. rfind
    // with start 0 matches at the very beginning or not at all.
    const std::string prefix = lower_text(narrow(base.wstring()));
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(out),
        [&](const std::string& p) { return lower_text(p).rfind(prefix, 0) == 0; });
    return out;
}

// Lowers the letters but keeps order and duplicates, so comparing the result with a list still
// checks the order and that nothing is listed twice.
std::vector<std::string> lowered(std::vector<std::string> paths)
{
    for (auto& p : paths)
        p = lower_text(p);
    return paths;
}

// The expected side of comparisons with lowered(): the same conversion has to be applied to both.
std::string lower_path(const fs::path& p)
{
    return lower_text(narrow(p.wstring()));
}

// Uninstall entries written for one test and deleted afterwards, whatever happens.
class UninstallKeys {
public:
    // Runs also when a failed ASSERT leaves the test early. Otherwise the entries would stay in
    // the registry and later discovery tests could find them.
    ~UninstallKeys()
    {
        for (const auto& [root, path] : _made)
            RegDeleteTreeW(root, path.c_str());
    }
    // Creates the entry and writes every value with the one given type. It returns void because
    // ASSERT_EQ needs that; a failure there leaves this method, not the calling test.
    void add(HKEY root, const std::wstring& name,
        const std::map<std::wstring, std::wstring>& values, DWORD type = REG_SZ)
    {
        const std::wstring path
            = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // Recorded before the values are written, so the key is deleted whatever becomes of them.
        _made.emplace_back(root, path);
        for (const auto& [value, data] : values) {
            // The size is in bytes and includes the terminating zero: "RSI Launcher" has 12
            // characters, so 13 * 2 = 26 bytes are stored.
            RegSetValueExW(key, value.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
    }
    // Adds a number to an entry that add() has already made. The key is not recorded here, so its
    // deletion depends on add() having been called with the same root and name.
    void add_dword(HKEY root, const std::wstring& name, const wchar_t* value, DWORD data)
    {
        const std::wstring path
            = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
        RegCloseKey(key);
    }

private:
    // Hive and path of each key made by add(), which is what the destructor needs to delete them.
    std::vector<std::pair<HKEY, std::wstring>> _made;
};

// The process id keeps the entries of two runs apart: with id 120, the stem "1 icon" gives
// "JOVTest 1 icon 120".
std::wstring unique_name(const wchar_t* stem)
{
    return std::wstring(L"JOVTest ") + stem + L" " + std::to_wstring(GetCurrentProcessId());
}

// Environment variables set for one test and put back afterwards.
class ScopedEnv {
public:
    void set(const wchar_t* name, const std::wstring& value)
    {
        // 32768 characters hold the longest value Windows allows for a variable, so the old value
        // is never cut.
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(name, old, 32768);
        // The call returns 0 for a variable that is not set, and this is saved as nullopt so that
        // the destructor removes the variable again.
        _saved.emplace_back(
            name, n ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt);
        // An empty value removes the variable, because a null pointer means deletion to
        // SetEnvironmentVariableW.
        SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    }
    ~ScopedEnv()
    {
        // Goes backwards so that the oldest value wins when a name was set twice. After setting A
        // to 1 and then 2, the first step restores 1 and the last one the value from before the
        // test.
        for (auto it = _saved.rbegin(); it != _saved.rend(); ++it)
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }

private:
    // Name and earlier value for each set() call, in call order; nullopt stands for a variable
    // that had no value.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> _saved;
};

// Has a separate program write the shortcut, so the reader is tested on bytes this test did not
// lay out. True needs exit code 0 and also the file on disk.
bool make_shortcut(const fs::path& shortcut, const fs::path& target)
{
    fs::create_directories(shortcut.parent_path());
    const auto run = run_hidden_capture(narrow(sibling(L"make_shortcut.exe")),
        { narrow(shortcut.wstring()), narrow(target.wstring()) });
    return run && run->exit_code == 0 && fs::exists(shortcut);
}

// No shortcut roots at all, so only the strategy under test can answer.
void clear_shortcut_roots(ScopedEnv& env)
{
    // Empty values make set() remove these variables for as long as env lives, so env must outlive
    // the discovery call.
    env.set(L"APPDATA", L"");
    env.set(L"PROGRAMDATA", L"");
    env.set(L"USERPROFILE", L"");
}

} // namespace

// Follows one install from process listing to archive: two processes give two image paths, these
// collapse into one root, and autofind_app_asar turns the root into the app.asar path with its
// label.
TEST(RunningProcess, LauncherStartedFromAFakeTreeIsFound)
{
    TempDir dir;
    const fs::path root = dir / L"Games" / L"RSI Launcher";
    make_install_tree(root);
    const fs::path exe = root / L"RSI Launcher.exe";
    // Both are declared after dir and are therefore destroyed before the folder they run from.
    RunningLauncher first(exe);
    RunningLauncher second(exe); // the same install twice gives one root
    ASSERT_TRUE(first.started() && second.started());

    // The image path comes back in Win32 form once the process is listed.
    std::vector<std::string> images;
    // A started process may not be listed with its image path at once, so the list is built afresh
    // on each try until both are there.
    ASSERT_TRUE(wait_until([&] {
        images = below(process_image_paths([](const std::string& n) {
            return lower_text(n) == "rsi launcher.exe";
        }),
            dir.path());
        return images.size() == 2;
    }));
    EXPECT_TRUE(same_path(images[0], exe)) << images[0];

    // The running launchers are two but the expected list has one element, so this also checks
    // that equal roots are merged.
    EXPECT_EQ(lowered(below(discover_from_running_process(test_rules()), dir.path())),
        std::vector<std::string> { lower_path(root) });

    ScopedEnv env;
    clear_shortcut_roots(env);
    // This result cannot be narrowed with below(), so a launcher running elsewhere on the machine
    // could answer instead.
    const auto found = autofind_app_asar(test_rules());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->label, "running process");
    EXPECT_TRUE(same_path(found->app_asar, root / L"resources" / L"app.asar")) << found->app_asar;
}

// The process has the right name but its folder lacks the archive, so is_install_root rejects it.
TEST(RunningProcess, OtherNamesAndTreesWithoutArchiveGiveNothing)
{
    TempDir dir;
    const fs::path broken = dir / L"Broken";
    make_install_tree(broken);
    fs::remove(broken / L"resources" / L"app.asar");
    RunningLauncher running(broken / L"RSI Launcher.exe");
    ASSERT_TRUE(running.started());
    // Waits until the process is listed. Without this the empty result below could simply mean
    // that the process was not visible yet.
    ASSERT_TRUE(wait_until([&] {
        return !below(process_image_paths(
                          [](const std::string& n) { return lower_text(n) == "rsi launcher.exe"; }),
            dir.path())
                    .empty();
    }));
    EXPECT_TRUE(below(discover_from_running_process(test_rules()), dir.path()).empty());
    // A name test that matches nothing opens no process at all.
    EXPECT_TRUE(process_image_paths([](const std::string&) { return false; }).empty());
}

// Both installs are complete, so either source could answer alone. The result therefore shows the
// order in which autofind_app_asar asks them.
TEST(RunningProcess, WinsOverRegistryPointingElsewhere)
{
    TempDir dir;
    const fs::path running_root = dir / L"Running";
    const fs::path registered_root = dir / L"Registered";
    make_install_tree(running_root);
    make_install_tree(registered_root);
    UninstallKeys keys;
    keys.add(HKEY_CURRENT_USER, unique_name(L"elsewhere"),
        { { L"DisplayName", L"RSI Launcher" }, { L"InstallLocation", registered_root.wstring() } });
    RunningLauncher running(running_root / L"RSI Launcher.exe");
    ASSERT_TRUE(running.started());
    // Polls the strategy itself, so that the running launcher is certain to be discoverable before
    // the two sources compete.
    ASSERT_TRUE(wait_until(
        [&] { return !below(discover_from_running_process(test_rules()), dir.path()).empty(); }));

    const auto found = autofind_app_asar(test_rules());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->label, "running process");
    EXPECT_TRUE(same_path(found->app_asar, running_root / L"resources" / L"app.asar"));
}

// Each entry leads to its root through a different value: InstallLocation, DisplayIcon,
// UninstallString or InstallSource. All six trees are complete, so a root missing from the result
// was left out because of its entry and not because of its files.
TEST(Registry, EntriesInBothHivesAreFound)
{
    TempDir dir;
    const fs::path by_location = dir / L"ByLocation";
    const fs::path by_icon = dir / L"By Icon";
    const fs::path by_uninstall = dir / L"By Uninstall";
    const fs::path by_source = dir / L"BySource";
    const fs::path no_name = dir / L"NoName";
    const fs::path other_app = dir / L"OtherApp";
    for (const auto& root : { by_location, by_icon, by_uninstall, by_source, no_name, other_app })
        make_install_tree(root);
    // The uninstall command must name an existing file, or existing_full_path gives nothing. Its
    // parent folder then passes as the root.
    write_file(by_uninstall / L"Uninstall RSI Launcher.exe", "MZ");

    UninstallKeys keys;
    // The uninstall path here does not exist, so the root has to come from InstallLocation.
    keys.add(HKEY_LOCAL_MACHINE, unique_name(L"location"),
        { { L"DisplayName", L"RSI Launcher 2.3.1" }, { L"InstallLocation", by_location.wstring() },
            { L"UninstallString", L"\"C:\\nowhere\\uninstall.exe\" /S" } });
    // The same folder again, in other letter case: listed once.
    std::wstring upper = by_location.wstring();
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    keys.add(HKEY_LOCAL_MACHINE, unique_name(L"location upper"),
        { { L"DisplayName", L"RSI Launcher" }, { L"InstallLocation", upper } });
    // The display name alone does not mention RSI; the publisher makes this entry match. The icon
    // value ends in ",0" after the closing quote, which the command rule cuts off. The digits in
    // the three stems follow the order of the expected list.
    keys.add(HKEY_CURRENT_USER, unique_name(L"1 icon"),
        { { L"DisplayName", L"Launcher" }, { L"Publisher", L"Cloud Imperium Games" },
            { L"DisplayIcon", L"\"" + (by_icon / L"RSI Launcher.exe").wstring() + L"\",0" } });
    keys.add(HKEY_CURRENT_USER, unique_name(L"2 uninstall"),
        { { L"DisplayName", L"Something" }, { L"Publisher", L"Roberts Space Industries" },
            { L"UninstallString",
                L"\"" + (by_uninstall / L"Uninstall RSI Launcher.exe").wstring()
                    + L"\" /currentuser /S" } });
    // Mixed letter case in the name must still match, and InstallSource is the one path value this
    // entry has.
    keys.add(HKEY_CURRENT_USER, unique_name(L"3 source"),
        { { L"DisplayName", L"rsi LAUNCHER" }, { L"InstallSource", by_source.wstring() } });
    // A matching publisher without DisplayName, and a name that does not match: skipped.
    keys.add(HKEY_CURRENT_USER, unique_name(L"no name"),
        { { L"Publisher", L"Roberts Space Industries" },
            { L"InstallLocation", no_name.wstring() } });
    // The install is complete, so its absence from the result is due to the name and the
    // publisher.
    keys.add(HKEY_CURRENT_USER, unique_name(L"other"),
        { { L"DisplayName", L"Other Launcher" }, { L"Publisher", L"Someone" },
            { L"InstallLocation", other_app.wstring() } });

    // Machine entries come before the user's; the same folder is listed once.
    EXPECT_EQ(lowered(below(discover_from_registry(test_rules()), dir.path())),
        (std::vector<std::string> { lower_path(by_location), lower_path(by_icon),
            lower_path(by_uninstall), lower_path(by_source) }));

    // With the shortcut folders out of the way and no launcher started here, the registry is the
    // source left to answer.
    ScopedEnv env;
    clear_shortcut_roots(env);
    const auto found = autofind_app_asar(test_rules());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->label, "Windows registry");
}

// Looks at the raw entries below the discovery strategy: variables stay unexpanded, numbers become
// text and absent values stay absent.
TEST(Registry, ValuesAreReadAsStored)
{
    UninstallKeys keys;
    const std::wstring name = unique_name(L"raw");
    keys.add(HKEY_CURRENT_USER, name,
        { { L"DisplayName", L"RSI Launcher" }, { L"InstallLocation", L"%SystemRoot%\\x" } },
        REG_EXPAND_SZ);
    // Goes to the same key as the add() above, which is also what gets it deleted.
    keys.add_dword(HKEY_CURRENT_USER, name, L"InstallSource", 42);

    // The filter receives display name and publisher. Other software may pass it too, so the entry
    // is then picked out by its unique key name.
    const auto entries = read_uninstall_entries(
        [](const std::string& display, const std::string&) { return display == "RSI Launcher"; });
    const auto it = std::find_if(entries.begin(), entries.end(),
        [&](const UninstallEntry& e) { return e.key_name == narrow(name); });
    ASSERT_NE(it, entries.end());
    // The index decides which value is meant: 0 is InstallLocation and 3 is InstallSource. Slots 1
    // and 2 were not written and must be empty optionals.
    EXPECT_EQ(it->values[0], std::optional<std::string>("%SystemRoot%\\x")); // not expanded
    EXPECT_FALSE(it->values[1].has_value());
    EXPECT_FALSE(it->values[2].has_value());
    // A REG_DWORD is returned as decimal text.
    EXPECT_EQ(it->values[3], std::optional<std::string>("42"));
    // A missing publisher is an empty string, unlike the path values, which are optionals.
    EXPECT_EQ(it->publisher, "");
}

// Checks two levels: lnk_local_base_path works on the bytes alone, while read_lnk_target opens the
// file and passes the path through the given rule.
TEST(Shortcuts, SavedByTheShellAreReadBack)
{
    TempDir dir;
    const fs::path launcher = dir / L"Program Files" / L"RSI Launcher";
    make_install_tree(launcher);
    const fs::path shortcut = dir / L"RSI Launcher.lnk";
    ASSERT_TRUE(make_shortcut(shortcut, launcher / L"RSI Launcher.exe"));

    const auto bytes = read_file_bytes(narrow(shortcut.wstring()));
    ASSERT_TRUE(bytes.has_value());
    const auto local = lnk_local_base_path(*bytes);
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(same_path(*local, launcher / L"RSI Launcher.exe")) << *local;

    const auto target
        = read_lnk_target(narrow(shortcut.wstring()), test_rules().normalize_user_path);
    ASSERT_TRUE(target.has_value());
    EXPECT_TRUE(same_path(*target, launcher / L"RSI Launcher.exe"));

    // Once the target is gone the shortcut leads nowhere.
    fs::remove(launcher / L"RSI Launcher.exe");
    // The shortcut itself is unchanged. The rule existing_full_path now finds no file, so there is
    // no target to return.
    EXPECT_FALSE(read_lnk_target(narrow(shortcut.wstring()), test_rules().normalize_user_path));
}

// Letters of the ANSI code page: a writer that keeps no Unicode path (Wine's) stores "É" as one
// byte of that code page, which is no UTF-8.
TEST(Shortcuts, AccentedTargetReadInTheAnsiCodePage)
{
    // A fixed folder instead of TempDir gives a path known in full, which the comparison at the
    // end spells out.
    const fs::path games = L"C:\\Jeux";
    // Must be asked before the tree is made, since it decides whether the cleanup may remove the
    // whole folder or just the part added here.
    const bool made_games = !fs::exists(games);
    const fs::path launcher = games / L"\u00C9ditions" / L"RSI Launcher";
    make_install_tree(launcher);
    TempDir dir;
    const fs::path shortcut = dir / L"RSI Launcher.lnk";
    ASSERT_TRUE(make_shortcut(shortcut, launcher));

    const auto bytes = read_file_bytes(narrow(shortcut.wstring()));
    // An unreadable file becomes nullopt here instead of ending the test, so the cleanup below
    // still runs before the assertions.
    const auto local = bytes ? lnk_local_base_path(*bytes) : std::nullopt;
    if (made_games)
        remove_tree(games);
    else
        remove_tree(games / L"\u00C9ditions");
    ASSERT_TRUE(local.has_value());
    // U+00C9 is the two bytes C3 89 in UTF-8. The literal is split after \x89 because the
    // following "d" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(*local,
        "C:\\Jeux\\\xC3\x89"
        "ditions\\RSI Launcher");
}

TEST(Shortcuts, NonAsciiTargetReadFromTheUnicodePath)
{
    // Characters outside any ANSI code page: the ANSI path can only hold "?" for them, so the
    // exact folder can come only from LocalBasePathUnicode.
    TempDir dir;
    const fs::path launcher = dir / L"Spiele \u6E38\u620F Gr\u00FC\u00DFe" / L"RSI Launcher";
    make_install_tree(launcher);
    const fs::path shortcut = dir / L"RSI Launcher.lnk";
    ASSERT_TRUE(make_shortcut(shortcut, launcher / L"RSI Launcher.exe"));

    const auto bytes = read_file_bytes(narrow(shortcut.wstring()));
    ASSERT_TRUE(bytes.has_value());
    // The LinkInfo header size tells whether the writer stored the Unicode path at all.
    const std::string& b = *bytes;
    // The fixed header takes 76 bytes and the ID list size, if present, the next 2.
    ASSERT_GE(b.size(), 78u);
    // Reads n bytes as a little-endian number, starting with the highest: 34 12 gives 0x12 first
    // and then 0x1234. at() throws past the end of the data instead of reading beyond it.
    auto le = [&b](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
        return v;
    };
    // LinkInfo follows the header directly unless bit 0 of the flags at offset 20 announces an ID
    // list. The list's size does not count its own 2 bytes, so a list of 100 bytes moves LinkInfo
    // to 76 + 2 + 100 = 178.
    std::size_t info = 76;
    if (le(20, 4) & 1)
        info += 2 + le(76, 2);
    // The second field of LinkInfo is its header size. At 0x1C there is no room for the Unicode
    // offsets; from 0x24 on they are present.
    const bool has_unicode_path = le(info + 4, 4) >= 0x24;
    if (!has_unicode_path)
        GTEST_SKIP() << "this shell-link writer stores no LocalBasePathUnicode (Wine's does not)";
    const auto local = lnk_local_base_path(*bytes);
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(same_path(*local, launcher / L"RSI Launcher.exe")) << *local;
    const auto target
        = read_lnk_target(narrow(shortcut.wstring()), test_rules().normalize_user_path);
    ASSERT_TRUE(target.has_value());
    EXPECT_TRUE(same_path(*target, launcher / L"RSI Launcher.exe"));
}

// Covers both steps of the shortcut search: iter_shortcut_files chooses links by name and place,
// then discover_from_shortcuts judges their targets.
TEST(Shortcuts, StartMenuAndDesktopAreSearched)
{
    TempDir dir;
    const fs::path appdata = dir / L"AppData" / L"Roaming";
    const fs::path programdata = dir / L"ProgramData";
    const fs::path profile = dir / L"Profile";
    const fs::path programs = fs::path(L"Microsoft") / L"Windows" / L"Start Menu" / L"Programs";
    ScopedEnv env;
    // The three roots now point into the temporary tree, so shortcuts of the real user cannot
    // appear and the lists can be compared whole, without below().
    env.set(L"APPDATA", appdata.wstring());
    env.set(L"PROGRAMDATA", programdata.wstring());
    env.set(L"USERPROFILE", profile.wstring());

    const fs::path in_rsi_folder = dir / L"Installs" / L"Main";
    const fs::path by_target_name = dir / L"Installs" / L"Tools";
    const fs::path on_desktop = dir / L"Installs" / L"Desktop";
    const fs::path not_accepted = dir / L"Installs" / L"Notes";
    for (const auto& root : { in_rsi_folder, by_target_name, on_desktop, not_accepted })
        make_install_tree(root);
    // This file lies in a complete install, so root_from_path would accept it. That the folder is
    // still missing from the result shows that the strategy also looks at the target's name.
    write_file(not_accepted / L"notes.exe", "MZ");

    const fs::path rsi_link
        = appdata / programs / L"Roberts Space Industries" / L"RSI Launcher.lnk";
    const fs::path rejected_link = appdata / programs / L"Citizen Notes.lnk";
    const fs::path tools_link = programdata / programs / L"citizen tools.lnk";
    const fs::path desktop_link = profile / L"Desktop" / L"Star Citizen.lnk";
    ASSERT_TRUE(make_shortcut(rsi_link, in_rsi_folder / L"RSI Launcher.exe"));
    ASSERT_TRUE(make_shortcut(rejected_link, not_accepted / L"notes.exe"));
    // The target is spelled in other letter case than the file made by make_install_tree, and must
    // be recognised all the same.
    ASSERT_TRUE(make_shortcut(tools_link, by_target_name / L"rsi launcher.EXE"));
    ASSERT_TRUE(make_shortcut(desktop_link, on_desktop / L"RSI Launcher.exe"));
    // The target is a good launcher but the link's name does not match, so the link must not be
    // listed.
    ASSERT_TRUE(
        make_shortcut(profile / L"Desktop" / L"Other Game.lnk", on_desktop / L"RSI Launcher.exe"));
    // The reverse case: the name would match, but the extension is not .lnk.
    write_file(profile / L"Desktop" / L"rsi notes.txt", "not a shortcut");

    // Links to folders are not entered: one loops back up, one leads to more shortcuts.
    const fs::path outside = dir / L"Outside";
    ASSERT_TRUE(make_shortcut(outside / L"RSI elsewhere.lnk", on_desktop / L"RSI Launcher.exe"));
    // If this link were followed, the search would come back to the same Programs folder again and
    // again.
    ASSERT_TRUE(make_folder_link(appdata / programs / L"loop", appdata / programs));
    // If this one were followed, "RSI elsewhere.lnk" would show up in the list below.
    ASSERT_TRUE(make_folder_link(profile / L"Desktop" / L"outside", outside));

    // The "Roberts Space Industries" folder lies inside the Programs folder: listed once.
    EXPECT_EQ(lowered(iter_shortcut_files()),
        (std::vector<std::string> { lower_path(rejected_link), lower_path(rsi_link),
            lower_path(tools_link), lower_path(desktop_link) }));

    // The roots keep the order of the links above, and "Citizen Notes.lnk" drops out because of
    // its target.
    EXPECT_EQ(lowered(discover_from_shortcuts(test_rules())),
        (std::vector<std::string> {
            lower_path(in_rsi_folder), lower_path(by_target_name), lower_path(on_desktop) }));

    // With several roots to choose from, the first one in that order supplies the archive.
    const auto found = autofind_app_asar(test_rules());
    ASSERT_TRUE(found.has_value());
    // Any real launcher of the prefix would be found earlier; here there is none.
    EXPECT_EQ(found->label, "Start menu shortcut");
    EXPECT_TRUE(same_path(found->app_asar, in_rsi_folder / L"resources" / L"app.asar"));
}

// Depends on the tests before it having removed their registry entries, which UninstallKeys does
// in its destructor.
TEST(Discovery, NothingFoundGivesNothing)
{
    ScopedEnv env;
    clear_shortcut_roots(env);
    const auto found = autofind_app_asar(test_rules());
    // The rig's own prefix has no launcher: no process, no entry, no shortcut.
    EXPECT_FALSE(found.has_value()) << found->app_asar;
}

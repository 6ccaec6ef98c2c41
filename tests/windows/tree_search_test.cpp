/*
 * Tests find_in_tree against real folder trees built under the temp folder. The fixture gives each
 * test its own root, install() plants a matching tree, and search() runs the search with a
 * predicate that records each offered path before it accepts or rejects it. Tests can therefore
 * tell a folder that was never entered from a candidate that was turned down. The cases cover
 * depth and visit limits, pruned names, letter case, folder links, long paths and a missing start.
 * The helpers use extended-length paths where trees may pass MAX_PATH.
 */
#include "platform/files/tree_search.h"
#include "platform/system/win_util.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace jov::platform;

namespace {

using jov::platform::win::narrow;
using jov::platform::win::widen;

// Extended-length form, so the tests can build trees past MAX_PATH.
std::wstring long_form(const std::wstring& path)
{
    // The prefix turns off path normalization, so `path` must be absolute, with backslashes only
    // and no "." or ".." parts.
    return L"\\\\?\\" + path;
}

bool make_dirs(const std::wstring& path)
{
    // Starts behind the drive root, so "C:\" itself is never created. For "C:\a\b" it makes "C:\a"
    // at i = 4 and "C:\a\b" at i = 6; the size test comes first and keeps path[i] in range.
    for (std::size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') {
            const std::wstring part = long_form(path.substr(0, i));
            // An existing folder is fine: several files of one tree share their parents.
            if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
    }
    return true;
}

bool make_file(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'\\');
    if (!make_dirs(path.substr(0, slash)))
        return false;
    HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(h, "x", 1, &written, nullptr);
    CloseHandle(h);
    return true;
}

// Errors are ignored, so it can also be called on a path that does not exist, as SetUp does.
void remove_tree(const std::wstring& path)
{
    WIN32_FIND_DATAW fd {};
    HANDLE h = FindFirstFileW(long_form(path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..")
                continue;
            const std::wstring p = path + L"\\" + n;
            // Only real folders are descended into. A folder link is removed itself below, which
            // leaves its target untouched; recursing would empty the folder it points to.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                remove_tree(p);
            else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(long_form(p).c_str());
            else
                DeleteFileW(long_form(p).c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle has to be closed before the folder is removed, since an open handle
        // can keep it from going away.
        FindClose(h);
    }
    RemoveDirectoryW(long_form(path).c_str());
}

// Sub-folder names in the order the system lists them.
std::vector<std::wstring> listing(const std::wstring& path)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd {};
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L".." && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

// A fresh folder under %TEMP% per test.
class TreeSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests and parallel runs apart. Ids get reused, so
        // leftovers of an earlier run are cleared before the folder is made.
        dir = std::wstring(tmp) + L"jov_tree_" + widen(info->name()) + L"_"
            + std::to_wstring(GetCurrentProcessId());
        remove_tree(dir);
        ASSERT_TRUE(make_dirs(dir));
    }
    void TearDown() override { remove_tree(dir); }

    // An "install": a marker file beside resources\app.asar, which `accept` wants.
    std::wstring install(const std::wstring& rel)
    {
        const std::wstring root = dir + L"\\" + rel;
        EXPECT_TRUE(make_file(root + L"\\RSI Launcher.exe"));
        EXPECT_TRUE(make_file(root + L"\\resources\\app.asar"));
        return root + L"\\resources\\app.asar";
    }

    std::string search(std::size_t max_folders = 4000, int max_depth = 6)
    {
        TreeSearch s;
        s.start = narrow(dir);
        s.max_depth = max_depth;
        s.max_folders = max_folders;
        s.pruned_names
            = { ".git", "$recycle.bin", "system volume information", "windows", "node_modules" };
        s.folder_name = "resources";
        s.file_name = "app.asar";
        // Cleared on each run, so `candidates` describes the latest search only.
        candidates.clear();
        return find_in_tree(s, [this](const std::string& path) {
            candidates.push_back(path);
            const std::wstring w = widen(path);
            // Cuts off two parts to reach the install root: "C:\t\inst\resources\app.asar" loses
            // "\app.asar" by the inner rfind and "\resources" by the outer one, leaving
            // "C:\t\inst".
            const std::wstring root = w.substr(0, w.rfind(L'\\', w.rfind(L'\\') - 1));
            return GetFileAttributesW(long_form(root + L"\\RSI Launcher.exe").c_str())
                != INVALID_FILE_ATTRIBUTES;
        });
    }

    std::wstring dir;
    std::vector<std::string> candidates;
};

TEST_F(TreeSearchTest, FindsAnInstallFiveLevelsDownButNotSix)
{
    // The start is depth 0, so "e" is at depth 5 and its "resources" at 6, just within the default
    // limit. One more level puts "resources" at 7.
    const std::wstring five = install(L"a\\b\\c\\d\\e");
    EXPECT_EQ(search(), narrow(five));
    remove_tree(dir + L"\\a");
    install(L"a\\b\\c\\d\\e\\f");
    EXPECT_EQ(search(), "");
    EXPECT_TRUE(candidates.empty());
    // The same tree is found with a limit of 7, so only the depth had kept it out.
    EXPECT_EQ(search(4000, 7), narrow(dir + L"\\a\\b\\c\\d\\e\\f\\resources\\app.asar"));
}

TEST_F(TreeSearchTest, PrunedNamesInAnyCaseAreNotEntered)
{
    for (const wchar_t* name :
        { L".GIT", L"$Recycle.Bin", L"System Volume Information", L"WINDOWS", L"x\\Node_Modules" })
        install(std::wstring(name) + L"\\inst");
    EXPECT_EQ(search(), "");
    EXPECT_TRUE(candidates.empty());
    // Pruning compares the whole name: "Windows.old" merely begins with a pruned one and is
    // entered.
    const std::wstring other = install(L"Windows.old\\inst");
    EXPECT_EQ(search(), narrow(other));
}

TEST_F(TreeSearchTest, FolderNameAnyCaseFileNameExact)
{
    // Windows file names ignore case, so the same folder is found under another spelling.
    ASSERT_TRUE(make_file(dir + L"\\inst\\RSI Launcher.exe"));
    // The folder matches in any case, but "APP.ASAR" is not "app.asar", so this install is passed
    // over.
    ASSERT_TRUE(make_file(dir + L"\\inst\\RESOURCES\\APP.ASAR"));
    EXPECT_EQ(search(), "");
    ASSERT_TRUE(make_file(dir + L"\\inst2\\RSI Launcher.exe"));
    ASSERT_TRUE(make_file(dir + L"\\inst2\\Resources\\app.asar"));
    // The result carries the folder's spelling on disk, not the one asked for.
    EXPECT_EQ(search(), narrow(dir + L"\\inst2\\Resources\\app.asar"));
}

TEST_F(TreeSearchTest, RejectedCandidatesAreWalkedPast)
{
    ASSERT_TRUE(make_file(dir + L"\\a\\resources\\app.asar")); // no marker: rejected
    const std::wstring found = install(L"b\\inst");
    EXPECT_EQ(search(), narrow(found));
    // The rejected path came first, then the accepted one. An accepted candidate ends the search,
    // so the other order would give only one.
    EXPECT_EQ(candidates.size(), 2u);
}

TEST_F(TreeSearchTest, VisitLimitEndsTheSearch)
{
    // start, a, b, c, inst, resources: the match is the sixth folder visited.
    const std::wstring found = install(L"a\\b\\c\\inst");
    EXPECT_EQ(search(6), narrow(found));
    EXPECT_EQ(search(5), "");
    // Zero is a real limit, not "unlimited": not even the start is visited.
    EXPECT_EQ(search(0), "");
    // The match comes before the folder's own sub-folders.
    ASSERT_TRUE(make_dirs(dir + L"\\a\\b\\c\\inst\\resources\\x"));
    EXPECT_EQ(search(6), narrow(found));
}

TEST_F(TreeSearchTest, FoldersPastTheDepthLimitCount)
{
    ASSERT_TRUE(make_dirs(dir + L"\\p"));
    ASSERT_TRUE(make_dirs(dir + L"\\q"));
    // The count below depends on which folder is walked first, so the order is asked of the system
    // rather than assumed.
    const std::vector<std::wstring> order = listing(dir);
    ASSERT_EQ(order.size(), 2u);
    // Depth 4, past a limit of 3: counted, not entered.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(make_dirs(dir + L"\\" + order[0] + L"\\y\\z\\x" + std::to_wstring(i)));
    const std::wstring found = install(order[1] + L"\\inst");
    // start, first, y, z, three past the limit, second, inst, resources
    EXPECT_EQ(search(10, 3), narrow(found));
    // "resources" is the tenth folder counted. If the three past the limit were not counted it
    // would be the seventh, and 9 would be enough.
    EXPECT_EQ(search(9, 3), "");
}

// Wine 8 answers CreateSymbolicLinkW with success but makes nothing, and has no junctions; it
// shows a Unix symbolic link as a reparse-point folder. So under Wine the link is made by the
// Unix `ln`, which Wine can start like any program.
bool make_folder_link(const std::wstring& link, const std::wstring& target)
{
    // The attributes are checked too, because success alone does not prove that the link exists.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    using UnixName = char*(CDECL*)(LPCWSTR);
    // On Windows kernel32 has no such export, so the pointer is null and the function gives up.
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name)
        return false;
    char* unix_link = unix_name(link.c_str());
    char* unix_target = unix_name(target.c_str());
    if (!unix_link || !unix_target)
        return false;
    // Copies both names, so they can be freed next. It is not const because CreateProcessW may
    // write to the command line buffer.
    std::wstring cmd
        = L"Z:\\bin\\ln -s \"" + widen(unix_target) + L"\" \"" + widen(unix_link) + L"\"";
    HeapFree(GetProcessHeap(), 0, unix_link);
    HeapFree(GetProcessHeap(), 0, unix_target);
    STARTUPINFOW si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    if (!CreateProcessW(
            nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine cannot wait for a Unix process: watch for the link instead, for at most 10 s.
    for (int i = 0; i < 500; ++i) {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(20);
    }
    return false;
}

TEST_F(TreeSearchTest, LinksToFoldersAreNotEntered)
{
    // Lies beside the test folder, not in it, so the search can reach it only through the link.
    // TearDown does not cover it either, hence the removal on both ways out.
    const std::wstring elsewhere = dir + L"_elsewhere";
    remove_tree(elsewhere);
    ASSERT_TRUE(make_file(elsewhere + L"\\inst\\RSI Launcher.exe"));
    ASSERT_TRUE(make_file(elsewhere + L"\\inst\\resources\\app.asar"));
    const std::wstring link = dir + L"\\link";
    if (!make_folder_link(link, elsewhere)) {
        remove_tree(elsewhere);
        GTEST_SKIP() << "no folder links here";
    }
    // The link really leads to the install, but the search does not follow it.
    EXPECT_NE(GetFileAttributesW((link + L"\\inst\\resources\\app.asar").c_str()),
        INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(search(), "");
    // The same install through a real folder is found.
    const std::wstring real = install(L"real");
    EXPECT_EQ(search(), narrow(real));
    remove_tree(elsewhere);
}

TEST_F(TreeSearchTest, PathsPastMaxPathAndOutsideAscii)
{
    const std::wstring long_name(60, L'n');
    const std::wstring rel
        = long_name + L"1\\" + long_name + L"2\\" + long_name + L"3\\Spiele \u00c4\u20ac";
    const std::wstring found = install(rel);
    // The names add 215 characters to `dir`, whose length depends on the temp folder, so the test
    // makes sure that MAX_PATH is really passed.
    ASSERT_GT(found.size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_EQ(search(), narrow(found));
}

TEST_F(TreeSearchTest, MissingStartGivesNothing)
{
    TreeSearch s;
    s.start = narrow(dir + L"\\missing");
    s.folder_name = "resources";
    s.file_name = "app.asar";
    // The predicate accepts everything, so an empty result can only come from the start folder.
    EXPECT_EQ(find_in_tree(s, [](const std::string&) { return true; }), "");
    s.start.clear();
    EXPECT_EQ(find_in_tree(s, [](const std::string&) { return true; }), "");
}

} // namespace

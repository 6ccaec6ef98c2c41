/*
 * Supplies the Windows calls for the shared walk and starts it. Walker normalises the start folder
 * with start_path, checks it with open_root, then has list read each folder by its full path.
 * Since open_child checks nothing, a folder that vanished after its parent was listed is noticed
 * only when list returns false, and the walk passes over it.
 */
#include "platform/files/tree_search.h"
#include "platform/files/tree_walk.h"
#include "platform/system/win_util.h"

namespace jov::platform {

namespace {

using tree_walk::EntryKind;

// Windows lists a folder by its path: there is nothing to hold open between the steps.
struct Win32System {
    using Char = wchar_t;
    struct Folder { };
    static constexpr wchar_t SEPARATOR = L'\\';

    static std::wstring from_utf8(std::string_view utf8) { return win::widen(utf8); }
    static std::string to_utf8(const std::wstring& path) { return win::narrow(path); }

    static std::wstring start_path(std::string_view start)
    {
        std::wstring path = win::widen(start);
        // Comes before the trimming, which knows only the backslash, as does the walk's search for
        // the last separator: "C:/Games/" ends as "C:\Games".
        for (wchar_t& c : path) {
            if (c == L'/')
                c = L'\\';
        }
        // Keep the separator of a drive root ("C:\").
        while (path.size() > 3 && path.back() == L'\\')
            path.pop_back();
        return path;
    }

    static std::optional<Folder> open_root(const std::wstring& path)
    {
        const DWORD attributes = GetFileAttributesW(win::long_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        return Folder {};
    }

    static std::optional<Folder> open_child(Folder&, const std::wstring&, std::wstring_view)
    {
        return Folder {};
    }

    template <typename Each> static bool list(Folder&, const std::wstring& path, Each each)
    {
        std::wstring pattern = path;
        // "C:\" gives "C:\*" and "C:\Games" gives "C:\Games\*".
        if (pattern.empty() || pattern.back() != L'\\')
            pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW data;
        const win::FindHandle find(FindFirstFileExW(win::long_path(pattern).c_str(),
            FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find)
            return false;
        // FindFirstFileExW has already filled data with the first entry, so that one is handed on
        // before the next is fetched.
        do {
            // Links are tested first: a junction carries the directory attribute too and would
            // otherwise be entered as a real folder.
            const EntryKind kind = win::is_folder_link(data)         ? EntryKind::folder_link
                : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::folder
                                                                     : EntryKind::other;
            each(std::wstring_view(data.cFileName), kind);
        } while (FindNextFileW(find.get(), &data));
        return true;
    }
};

} // namespace

std::string find_in_tree(
    const TreeSearch& search, const std::function<bool(const std::string&)>& accept)
{
    return tree_walk::Walker<Win32System>(search, accept).run();
}

} // namespace jov::platform

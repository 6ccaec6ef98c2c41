#include "platform/files/tree_search.h"
#include "platform/system/win_util.h"

#include <string_view>

namespace jov::platform {

namespace {

bool equals_ascii_lower(std::wstring_view name, std::string_view lower)
{
    if (name.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        wchar_t c = name[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != static_cast<unsigned char>(lower[i]))
            return false;
    }
    return true;
}

class FindHolder {
public:
    explicit FindHolder(HANDLE h)
        : _h(h)
    { }
    ~FindHolder()
    {
        if (_h != INVALID_HANDLE_VALUE)
            FindClose(_h);
    }
    FindHolder(const FindHolder&) = delete;
    FindHolder& operator=(const FindHolder&) = delete;
    HANDLE get() const { return _h; }

private:
    HANDLE _h;
};

// Paths past MAX_PATH need the extended-length form; the plain form is kept for everything
// handed back.
std::wstring api_path(const std::wstring& path)
{
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    if (path.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

enum class Outcome { go_on, found, limit };

class Walker {
public:
    Walker(const TreeSearch& search, const std::function<bool(const std::string&)>& accept)
        : _s(search)
        , _accept(accept)
        , _file_name(win::widen(search.file_name))
    { }

    std::string run()
    {
        std::wstring path = win::widen(_s.start);
        for (wchar_t& c : path) {
            if (c == L'/')
                c = L'\\';
        }
        // Keep the separator of a drive root ("C:\").
        while (path.size() > 3 && path.back() == L'\\')
            path.pop_back();
        const DWORD attributes = GetFileAttributesW(api_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return {};
        _visited = 1;
        if (_visited > _s.max_folders)
            return {};
        const std::size_t slash = path.rfind(L'\\');
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        return visit(path, name, 0) == Outcome::found ? _found : std::string();
    }

private:
    bool pruned(std::wstring_view name) const
    {
        for (const std::string& p : _s.pruned_names) {
            if (equals_ascii_lower(name, p))
                return true;
        }
        return false;
    }

    static void append(std::wstring& path, std::wstring_view name)
    {
        if (path.empty() || path.back() != L'\\')
            path += L'\\';
        path += name;
    }

    Outcome visit(std::wstring& path, std::wstring_view name, int depth)
    {
        std::wstring pattern = path;
        append(pattern, L"*");
        WIN32_FIND_DATAW data;
        const FindHolder find(FindFirstFileExW(api_path(pattern).c_str(), FindExInfoBasic, &data,
            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (find.get() == INVALID_HANDLE_VALUE)
            return Outcome::go_on;
        const bool leaf_children = depth + 1 > _s.max_depth;
        std::vector<std::wstring> children;
        std::size_t leaf_count = 0;
        bool has_file = false;
        do {
            const wchar_t* n = data.cFileName;
            if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0')))
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Symbolic links and junctions to folders are not entered. Wine reports a Unix
                // link with no tag at all; only a known tag that names no other place (cloud
                // placeholders and the like) marks a folder that is really here.
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    && (data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0)))
                    continue;
                if (pruned(n))
                    continue;
                if (leaf_children)
                    ++leaf_count;
                else
                    children.emplace_back(n);
            } else if (_file_name == n) {
                has_file = true;
            }
        } while (FindNextFileW(find.get(), &data));

        if (has_file && equals_ascii_lower(name, _s.folder_name)) {
            std::wstring candidate = path;
            append(candidate, _file_name);
            std::string utf8 = win::narrow(candidate);
            if (_accept(utf8)) {
                _found = std::move(utf8);
                return Outcome::found;
            }
        }

        if (leaf_children) {
            _visited += leaf_count;
            return _visited > _s.max_folders ? Outcome::limit : Outcome::go_on;
        }
        for (const std::wstring& child : children) {
            if (++_visited > _s.max_folders)
                return Outcome::limit;
            const std::size_t old_size = path.size();
            append(path, child);
            const Outcome outcome = visit(path, child, depth + 1);
            path.resize(old_size);
            if (outcome != Outcome::go_on)
                return outcome;
        }
        return Outcome::go_on;
    }

    const TreeSearch& _s;
    const std::function<bool(const std::string&)>& _accept;
    std::wstring _file_name;
    std::size_t _visited = 0;
    std::string _found;
};

} // namespace

std::string find_in_tree(
    const TreeSearch& search, const std::function<bool(const std::string&)>& accept)
{
    if (search.start.empty() || search.max_depth < 0)
        return {};
    return Walker(search, accept).run();
}

} // namespace jov::platform

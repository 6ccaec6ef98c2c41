// The walk behind find_in_tree, the same on every system. Each system gives it only the calls
// that read its file system, in the system's own path characters, so no name is converted
// while the walk runs. Included by tree_search_*.cpp only.
#pragma once

#include "platform/files/tree_search.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace jov::platform::tree_walk {

enum class EntryKind {
    folder,
    folder_link, // leads elsewhere: neither entered nor counted
    other, // a file, or anything that is not a real folder
};

// `name` (the system's characters) equals `lower` (ASCII lower case) when ASCII case is ignored.
template <typename Char>
bool equals_ascii_lower(std::basic_string_view<Char> name, std::string_view lower)
{
    if (name.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(name[i]));
        if (c >= U'A' && c <= U'Z')
            c += U'a' - U'A';
        if (c != static_cast<char32_t>(static_cast<unsigned char>(lower[i])))
            return false;
    }
    return true;
}

// `System` supplies, as static members:
//   Char, SEPARATOR                       the path characters and the folder separator
//   Folder                                a folder opened for listing (movable)
//   String from_utf8(std::string_view)    and  std::string to_utf8(const String&)
//   String start_path(std::string_view)   the start folder in the system's form, no trailing
//                                         separator except a root's own
//   std::optional<Folder> open_root(const String& path)
//   std::optional<Folder> open_child(Folder& parent, const String& path, View name)
//   bool list(Folder&, const String& path, Each each)   calls each(View name, EntryKind) for
//                                         every entry; false when the folder cannot be read
template <typename System> class Walker {
public:
    using Char = typename System::Char;
    using String = std::basic_string<Char>;
    using View = std::basic_string_view<Char>;
    using Folder = typename System::Folder;

    Walker(const TreeSearch& search, const std::function<bool(const std::string&)>& accept)
        : _s(search)
        , _accept(accept)
        , _file_name(System::from_utf8(search.file_name))
    { }

    std::string run()
    {
        if (_s.start.empty() || _s.max_depth < 0)
            return {};
        String path = System::start_path(_s.start);
        std::optional<Folder> root = System::open_root(path);
        if (!root)
            return {};
        _visited = 1;
        if (_visited > _s.max_folders)
            return {};
        const std::size_t separator = path.rfind(System::SEPARATOR);
        const String name = separator == String::npos ? path : path.substr(separator + 1);
        return visit(*root, path, name, 0) == Outcome::found ? _found : std::string();
    }

private:
    enum class Outcome { go_on, found, limit };

    bool pruned(View name) const
    {
        for (const std::string& p : _s.pruned_names) {
            if (equals_ascii_lower(name, p))
                return true;
        }
        return false;
    }

    static bool is_self_or_parent(View name)
    {
        return name == View(dots, 1) || name == View(dots, 2);
    }

    static void append(String& path, View name)
    {
        if (path.empty() || path.back() != System::SEPARATOR)
            path += System::SEPARATOR;
        path += name;
    }

    // `folder` is already counted and not deeper than the limit.
    Outcome visit(Folder& folder, String& path, View name, int depth)
    {
        const bool leaf_children = depth + 1 > _s.max_depth;
        std::vector<String> children;
        std::size_t leaf_count = 0;
        bool has_file = false;
        const bool listed = System::list(folder, path, [&](View entry, EntryKind kind) {
            if (is_self_or_parent(entry) || kind == EntryKind::folder_link)
                return;
            if (kind == EntryKind::folder) {
                if (pruned(entry))
                    return;
                if (leaf_children)
                    ++leaf_count;
                else
                    children.emplace_back(entry);
            } else if (entry == View(_file_name)) {
                has_file = true;
            }
        });
        if (!listed)
            return Outcome::go_on;

        if (has_file && equals_ascii_lower(name, _s.folder_name)) {
            String candidate = path;
            append(candidate, _file_name);
            std::string utf8 = System::to_utf8(candidate);
            if (_accept(utf8)) {
                _found = std::move(utf8);
                return Outcome::found;
            }
        }

        // Folders past the depth limit count as visited without being opened.
        if (leaf_children) {
            _visited += leaf_count;
            return _visited > _s.max_folders ? Outcome::limit : Outcome::go_on;
        }
        for (const String& child : children) {
            if (++_visited > _s.max_folders)
                return Outcome::limit;
            const std::size_t old_size = path.size();
            append(path, child);
            // One that went away or was swapped for a link since it was listed is passed over.
            std::optional<Folder> opened = System::open_child(folder, path, child);
            const Outcome outcome
                = opened ? visit(*opened, path, child, depth + 1) : Outcome::go_on;
            path.resize(old_size);
            if (outcome != Outcome::go_on)
                return outcome;
        }
        return Outcome::go_on;
    }

    static constexpr Char dots[2] = { Char('.'), Char('.') };

    const TreeSearch& _s;
    const std::function<bool(const std::string&)>& _accept;
    const String _file_name;
    std::size_t _visited = 0;
    std::string _found;
};

} // namespace jov::platform::tree_walk

#include "platform/files/tree_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace jov::platform {

namespace {

bool equals_ascii_lower(std::string_view name, std::string_view lower)
{
    if (name.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// Closes the listing (and with it the folder's descriptor) on every way out.
class DirHolder {
public:
    explicit DirHolder(int fd)
        : _dir(fdopendir(fd))
    {
        if (!_dir)
            close(fd);
    }
    ~DirHolder()
    {
        if (_dir)
            closedir(_dir);
    }
    DirHolder(const DirHolder&) = delete;
    DirHolder& operator=(const DirHolder&) = delete;
    DIR* get() const { return _dir; }

private:
    DIR* _dir;
};

enum class Outcome { go_on, found, limit };

class Walker {
public:
    Walker(const TreeSearch& search, const std::function<bool(const std::string&)>& accept)
        : _s(search)
        , _accept(accept)
    { }

    std::string run()
    {
        std::string path = _s.start;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return {};
        _visited = 1;
        if (_visited > _s.max_folders) {
            close(fd);
            return {};
        }
        const std::size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        return visit(fd, path, name, 0) == Outcome::found ? _found : std::string();
    }

private:
    bool pruned(std::string_view name) const
    {
        for (const std::string& p : _s.pruned_names) {
            if (equals_ascii_lower(name, p))
                return true;
        }
        return false;
    }

    // `fd` is this folder, already counted and not deeper than the limit.
    Outcome visit(int fd, std::string& path, std::string_view name, int depth)
    {
        DirHolder dir(fd);
        if (!dir.get())
            return Outcome::go_on;
        const bool leaf_children = depth + 1 > _s.max_depth;
        std::vector<std::string> children;
        std::size_t leaf_count = 0;
        bool has_file = false;
        while (const dirent* entry = readdir(dir.get())) {
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dirfd(dir.get()), n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR) {
                if (pruned(n))
                    continue;
                if (leaf_children)
                    ++leaf_count;
                else
                    children.emplace_back(n);
            } else if (_s.file_name == n) {
                has_file = true;
            }
        }

        if (has_file && equals_ascii_lower(name, _s.folder_name)) {
            std::string candidate = path;
            if (candidate.empty() || candidate.back() != '/')
                candidate += '/';
            candidate += _s.file_name;
            if (_accept(candidate)) {
                _found = std::move(candidate);
                return Outcome::found;
            }
        }

        // Folders past the depth limit count as visited without being opened.
        if (leaf_children) {
            _visited += leaf_count;
            return _visited > _s.max_folders ? Outcome::limit : Outcome::go_on;
        }
        for (const std::string& child : children) {
            if (++_visited > _s.max_folders)
                return Outcome::limit;
            // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered either.
            const int child_fd = openat(
                dirfd(dir.get()), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child_fd < 0)
                continue;
            const std::size_t old_size = path.size();
            if (path.empty() || path.back() != '/')
                path += '/';
            path += child;
            const Outcome outcome = visit(child_fd, path, child, depth + 1);
            path.resize(old_size);
            if (outcome != Outcome::go_on)
                return outcome;
        }
        return Outcome::go_on;
    }

    const TreeSearch& _s;
    const std::function<bool(const std::string&)>& _accept;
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

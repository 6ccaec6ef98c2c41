#include "platform/files/tree_search.h"
#include "platform/files/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jov::platform {

namespace {

using tree_walk::EntryKind;

// Closes the listing (and with it the folder's descriptor) on every way out.
class DirHolder {
public:
    explicit DirHolder(DIR* dir)
        : _dir(dir)
    { }
    ~DirHolder()
    {
        if (_dir)
            closedir(_dir);
    }
    DirHolder(DirHolder&& o) noexcept
        : _dir(std::exchange(o._dir, nullptr))
    { }
    DirHolder& operator=(DirHolder&&) = delete;
    DirHolder(const DirHolder&) = delete;
    DirHolder& operator=(const DirHolder&) = delete;
    DIR* get() const { return _dir; }

private:
    DIR* _dir;
};

// The listing of an opened folder descriptor; nothing (and the descriptor closed) on failure.
std::optional<DirHolder> listing(int fd)
{
    if (fd < 0)
        return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return std::nullopt;
    }
    return std::optional<DirHolder>(std::in_place, dir);
}

struct PosixSystem {
    using Char = char;
    using Folder = DirHolder;
    static constexpr char SEPARATOR = '/';

    static std::string from_utf8(std::string_view utf8) { return std::string(utf8); }
    static std::string to_utf8(const std::string& path) { return path; }

    static std::string start_path(std::string_view start)
    {
        std::string path(start);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }

    static std::optional<DirHolder> open_root(const std::string& path)
    {
        return listing(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    static std::optional<DirHolder> open_child(
        DirHolder& parent, const std::string&, std::string_view name)
    {
        // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered either.
        const std::string child(name);
        return listing(openat(
            dirfd(parent.get()), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    template <typename Each> static bool list(DirHolder& folder, const std::string&, Each each)
    {
        while (const dirent* entry = readdir(folder.get())) {
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dirfd(folder.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            // A link to a folder lists as a link, and so counts as no folder.
            each(std::string_view(entry->d_name),
                type == DT_DIR ? EntryKind::folder : EntryKind::other);
        }
        return true;
    }
};

} // namespace

std::string find_in_tree(
    const TreeSearch& search, const std::function<bool(const std::string&)>& accept)
{
    return tree_walk::Walker<PosixSystem>(search, accept).run();
}

} // namespace jov::platform

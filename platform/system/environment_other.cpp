/*
 * Answers environment and folder queries through the C library and POSIX calls, and walks a tree
 * with an explicit stack of folder paths. Each folder is read to its end before a sub-folder is
 * opened, so the walk holds one directory stream at a time. Names are passed on as the bytes the
 * system gave, without a check that they are UTF-8.
 */
#include "platform/system/environment.h"

#include "platform/system/text.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace jov::platform {

std::optional<std::string> environment_variable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> local_app_data_folder()
{
    return std::nullopt;
}

bool is_folder(const std::string& path)
{
    struct stat st { };
    // stat follows links, so a dangling link fails here; walk_files then reports it as a file.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A directory stream that is closed on every way out.
class Dir {
public:
    explicit Dir(const std::string& path)
        : _dir(::opendir(path.c_str()))
    { }
    ~Dir()
    {
        if (_dir)
            ::closedir(_dir);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return _dir; }

private:
    DIR* _dir;
};

} // namespace

void walk_files(const std::string& root,
    const std::function<void(const std::string& path, const std::string& name)>& on_file)
{
    // Folders still to visit, the next one last; kept explicit so deep trees need no deep stack.
    std::vector<std::string> pending { root };
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        Dir dir(folder);
        if (!dir.get())
            continue;
        std::vector<std::string> sub_folders;
        for (;;) {
            // readdir returns null both at the end and on an error, and errno alone tells them
            // apart. It is cleared before each call because lstat or on_file may have left a value
            // there.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    return;
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = join_path(folder, name);
            struct stat st { };
            // An entry that vanished since it was listed is skipped, and the walk goes on.
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                sub_folders.push_back(path);
            else if (S_ISLNK(st.st_mode) && is_folder(path))
                continue; // a link to a folder is not entered, and it is no file either
            else
                on_file(path, name);
        }
        // Reversed because the stack is taken from its back: for sub-folders a, b it gets b, a, so
        // all of a is walked before b.
        for (auto it = sub_folders.rbegin(); it != sub_folders.rend(); ++it)
            pending.push_back(std::move(*it));
    }
}

} // namespace jov::platform

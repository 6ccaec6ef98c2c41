// A bounded search for one file name in the folders below a start folder, walked with the
// operating system's own listing calls: it runs on the GUI thread, so it must cost no more
// than `find` over the same folders.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace jov::platform {

struct TreeSearch {
    std::string start; // UTF-8; the folder to search below (depth 0)
    int max_depth = 6; // deeper folders still count as visited but are neither read nor entered
    std::size_t max_folders = 4000; // the search ends without result past this many folders
    // Sub-folder names never entered, ASCII lower case, compared without regard to ASCII case.
    std::vector<std::string> pruned_names;
    // A candidate is an entry named exactly `file_name` (anything but a real folder) in a
    // folder whose own name equals `folder_name` without regard to ASCII case (lower case).
    std::string folder_name;
    std::string file_name;
};

// Walks top-down and depth first: a folder is read before its sub-folders, which follow in
// the order the file system lists them. Symbolic links (and, on Windows, junctions) to folders
// are not entered; folders that cannot be read are passed over. Each candidate's full path
// (UTF-8, native separators) goes to `accept`; the first one accepted is returned. Empty when
// nothing was accepted or the visit limit was passed.
std::string find_in_tree(
    const TreeSearch& search, const std::function<bool(const std::string&)>& accept);

} // namespace jov::platform

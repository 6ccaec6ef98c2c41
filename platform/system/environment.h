// Environment variables and the file-system walk the shortcut search needs.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace jov::platform {

// The variable's value in UTF-8; nothing when it is unset or empty.
std::optional<std::string> environment_variable(const std::string& name);

// The user's local application-data folder (the known folder LocalAppData) in UTF-8; nothing
// on systems that have no such folder.
std::optional<std::string> local_app_data_folder();

// True when the path names an existing folder (a link to one counts).
bool is_folder(const std::string& path);

// Walks the tree below `root` top-down and depth first: the files of a folder are reported
// before its sub-folders are entered, both in the order in which the folder lists them.
// Symbolic links and other reparse points to folders are not entered, and folders that cannot
// be listed are passed over. Any other error ends the walk; what was reported stays reported.
// `on_file` gets the full path and the file name.
void walk_files(const std::string& root,
    const std::function<void(const std::string& path, const std::string& name)>& on_file);

} // namespace jov::platform

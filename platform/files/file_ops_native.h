// The system calls behind the file steps that every system shares (file_ops.cpp); one
// implementation in file_ops_win.cpp, one in file_ops_other.cpp. Included by those only.
#pragma once

#include "platform/files/file_ops.h"

#include <string>

namespace jov::platform::native {

enum class LinkOutcome {
    linked, // `to` is a second name of `from`, on the disk
    name_taken, // `to` exists already
    not_linked, // no link here (file system, volume, rights): a copy may still work
};

struct LinkStep {
    LinkOutcome outcome = LinkOutcome::not_linked;
    FileStep error; // the system's answer when the link was not made
};

// Makes `to` a second name of `from` (link, CreateHardLinkW).
LinkStep hard_link(const std::string& from_utf8, const std::string& to_utf8);

struct ReplaceStep {
    FileStep step;
    bool held = false; // refused because another program holds `to`: a later try may work
};

// One attempt of replace_file.
ReplaceStep replace_once(const std::string& from_utf8, const std::string& to_utf8);

// Removes a file left by a failed step; a file that cannot go stays.
void remove_file(const std::string& path_utf8);

} // namespace jov::platform::native

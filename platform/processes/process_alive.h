// Whether a process id belongs to a running process: a temp file named after the process that
// wrote it may go once that process is gone.
#pragma once

#include <cstdint>

namespace jov::platform {

// True while a process with this id runs, also one this user may not open; false once it has
// ended or never existed. In doubt (the system cannot tell), true.
bool is_process_alive(std::uint32_t pid);

} // namespace jov::platform

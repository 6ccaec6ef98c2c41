#include "platform/processes/process_alive.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace jov::platform {

bool is_process_alive(std::uint32_t pid)
{
    if (pid == 0 || pid > 0x7fffffffu)
        return false;
    // Signal 0 checks existence and permission without sending anything.
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

} // namespace jov::platform

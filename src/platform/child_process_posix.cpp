#include "child_process.h"

#include <unistd.h>

#include <csignal>

namespace orvane::platform {

void detach_child_from_manager() {
    ::setsid();
    ::signal(SIGPIPE, SIG_IGN);  // inherited through exec
}

}  // namespace orvane::platform

// The process's file mode creation mask, read without changing it.
#pragma once

#include <sys/types.h>

namespace platform {

// The umask, from /proc/self/status ("Umask:"): umask(2) can only read it by setting it, which
// would change it under the process's other threads. 077 when it cannot be read: nothing for others.
mode_t currentUmask();

}  // namespace platform

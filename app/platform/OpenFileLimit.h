// The process's limit of open files. The toolkit, the web engine and the page server's connections
// all take descriptors, so the application raises its soft limit to the hard one at start, as
// browsers do; programs it launches get the limit they would have had back.
#pragma once

#include <cstddef>

namespace platform {

// Once, at start: the soft limit up to the hard one; the original is kept for launched programs.
void raiseOpenFileLimit();

// How many descriptors one piece of work may keep open at once (files held for a flush together): a
// quarter of the soft limit, so that walks and the rest of the application keep theirs; at least 1.
size_t spareDescriptors();

// In a launched program's process between fork and exec (async-signal-safe): the soft limit that
// the application had before raising it. Does nothing when it was not raised.
void restoreOpenFileLimitForChild();

}  // namespace platform

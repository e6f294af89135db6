// Data on disk before a rename makes it replace what was there: after a crash right after the rename,
// the place holds the old content or the new one, never an empty or partial file.
#pragma once

#include <functional>

namespace platform {

enum class Flushed { File, Folder };

// fsync of an open file, or of a folder's descriptor so that the names in it last; false, with
// errno, when it fails. Interrupted calls are retried.
bool flushToDisk(int fd, Flushed what);

// Tests only: called with each flush as it is made (on the flushing thread), so that a test can tell
// that a replacement flushed before its rename. An empty function stops observing.
void observeFlushes(std::function<void(Flushed what, int fd)> observer);

}  // namespace platform

// Data on disk before a rename makes it replace what was there: after a crash right after the rename,
// the place holds the old content or the new one, never an empty or partial file.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace platform {

// What a flush was made of: a file, a folder's names, or a whole file system.
enum class Flushed { File, Folder, FileSystem };

// fsync of an open file, or of a folder's descriptor so that the names in it last; false, with
// errno, when it fails. Interrupted calls are retried.
bool flushToDisk(int fd, Flushed what);

// Flushes the descriptors one after the other, as flushToDisk does, in the list's order. The number
// flushed before the first failure (the list's size when none failed), errno telling why.
size_t flushInOrder(const std::vector<int>& fds, Flushed what);

// Starts writing the file's dirty data to disk and returns without waiting for it, so that a flush
// made later finds it written: files closed one after the other go to the disk together instead of
// one flush at a time. Only a head start: where the file system does not take it, the flush does all.
void startWriteBack(int fd);

// syncfs of the file system that holds the open item (not of an O_PATH descriptor): every file and
// folder written there is on disk, other programs' data too, for the price of one flush. False, with
// errno, when it fails or a write to that file system failed since the descriptor was opened.
bool flushFileSystem(int fd);

// Tests only: called with each flush as it is made (on the flushing thread), so that a test can tell
// that a replacement flushed before its rename. An empty function stops observing.
void observeFlushes(std::function<void(Flushed what, int fd)> observer);

// Tests only: a flush for which it answers an error number other than 0 fails with it without being
// made, as on a failing disk. An empty function stops it.
void failFlushes(std::function<int(Flushed what, int fd)> failure);

}  // namespace platform

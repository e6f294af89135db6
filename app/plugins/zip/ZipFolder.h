// Packs a folder into a ZIP archive.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "FolderChain.h"

namespace ziparchive {

// Writes every entry below folderPath into a new archive at archivePath, each named by the folder's
// own name, "/" and its path relative to the folder; hidden files included. A folder with nothing to
// write becomes a folder entry, symbolic links are stored as links (never followed), FIFOs, sockets
// and devices are skipped, and so are the archive being written and the one it replaces when they lie
// inside the folder, under whatever name the walk opens them. Names that are UTF-8 carry the UTF-8
// flag; others are stored as their bytes without it. Files are deflated at the default level; with a
// password every file entry that holds data is encrypted with WinZip AES-256 (the library writes
// empty files in the clear).
// The walk reaches every item from its folder's descriptor and follows no link below folderPath. In a
// folder that a program is saving into, a name gone by the time the walk reaches it is left out, an
// item replaced since the listing is packed as the walk opens it (its content, mode and times), and a
// file that grows while it is read is packed as it was at its open; an item that is of another kind
// when it is opened (a folder swapped for a link, a file for a FIFO) or a file that ends before its
// size at the open fails the archive. It holds a fixed number of descriptors whatever the folder's
// depth.
// The archive is written to a new file beside archivePath (a link there is followed to its target)
// and takes that place only once complete, with a new file's mode; when it replaces an item, it is
// flushed to disk before the rename and its folder after. True when the archive was written
// completely; otherwise whatever was at archivePath stays as it was, and nothing is left beside it.
bool zipFolder(const std::string& archivePath, const std::string& folderPath,
               const std::optional<std::string>& password);

// Tests only: called on the zipping thread with an item's entry name at each step of the walk
// (platform::WalkStep), so that a test can change the item in between. An empty function stops
// observing.
void observeWalk(std::function<void(const std::string& name, platform::WalkStep step)> observer);

}  // namespace ziparchive

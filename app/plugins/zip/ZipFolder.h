// Packs a folder into a ZIP archive.
#pragma once

#include <optional>
#include <string>

namespace ziparchive {

// Writes every entry below folderPath into a new archive at archivePath, each named by the folder's
// own name, "/" and its path relative to the folder; hidden files included. A folder with nothing to
// write becomes a folder entry, symbolic links are stored as links (never followed), FIFOs, sockets
// and devices are skipped, and so are the archive being written and the one it replaces when they lie
// inside the folder. Files are deflated at the default level; with a password every file entry that
// holds data is encrypted with WinZip AES-256 (the library writes empty files in the clear).
// The archive is written to a new file beside archivePath (a link there is followed to its target)
// and takes that place only once complete, with a new file's mode. True when the archive was written
// completely; otherwise whatever was at archivePath stays as it was, and nothing is left beside it.
bool zipFolder(const std::string& archivePath, const std::string& folderPath,
               const std::optional<std::string>& password);

}  // namespace ziparchive

// Writes a file entry's data so that a failure never costs the file already there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "EntryFailure.h"

struct archive;
struct archive_entry;

namespace ziparchive {

// Reads the current entry's data into a temporary file in the folder open as folder and renames it
// over name there only when the data reached its end with no error (the CRC or the AES
// authentication passed), with the entry's permissions and times. When it replaces an item, the file
// is flushed to disk before the rename, and replaced tells the caller to flush the folder. Otherwise
// the temporary file is removed, the name stays as it was, and failure tells why (place: the path
// shown in it). buffer: the caller's, kept from entry to entry (any size but empty).
bool writeFileEntry(archive* in, archive_entry* entry, int folder, const std::string& name,
                    const std::filesystem::path& place, std::vector<char>& buffer, bool& replaced,
                    EntryFailure& failure);

// The entry's access and modification times for futimens and utimensat: now where it has none.
void entryTimes(archive_entry* entry, struct timespec times[2]);

}  // namespace ziparchive

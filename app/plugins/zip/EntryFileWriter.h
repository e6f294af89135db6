// Writes a file entry's data beside its place, so that a failure never costs the file already there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EntryFailure.h"
#include "StagedFile.h"

struct archive;
struct archive_entry;

namespace ziparchive {

// A file entry's data, complete, under a hidden name in its place's folder, waiting to take the place.
struct StagedEntry {
    std::unique_ptr<StagedFile> file;  // open, with the entry's permissions and times
    std::string name;                  // the place's name in the file's folder
    std::filesystem::path place;       // as shown in errors
    uint64_t bytes = 0;                // what its data takes on disk
    bool replaces = false;             // an item was at the place once the data was in
};

// Closes the staged file and renames it over its place; false, with failure, when either fails (the
// staged file is then removed).
bool placeEntry(StagedEntry& entry, EntryFailure& failure);

// Reads the current entry's data into a new hidden file in the folder open as folder, with the entry's
// permissions and times, when the data reaches its end with no error (the CRC or the AES
// authentication passed). When an item is at name, the file's writing to disk is started, for the
// flush before the rename that replaces it; a folder there fails the entry as the rename would.
// Otherwise nothing, with failure telling why (place: the path shown in it): the hidden file is
// removed. buffer: the caller's, kept from entry to entry (any size but empty).
std::optional<StagedEntry> writeFileEntry(archive* in, archive_entry* entry, int folder, const std::string& name,
                                          const std::filesystem::path& place, std::vector<char>& buffer,
                                          EntryFailure& failure);

// The entry's access and modification times for futimens and utimensat: now where it has none.
void entryTimes(archive_entry* entry, struct timespec times[2]);

}  // namespace ziparchive

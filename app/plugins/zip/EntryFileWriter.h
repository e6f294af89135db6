// Writes a file entry's data so that a failure never costs the file already there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace ziparchive {

// Reads the current entry's data into a temporary file in place's folder and renames it over place
// only when the data reached its end with no error (the CRC or the AES authentication passed), with
// the entry's permissions and times. Otherwise the temporary file is removed, place stays as it was,
// and error tells why. buffer: the caller's, kept from entry to entry (any size but empty).
bool writeFileEntry(archive* in, archive_entry* entry, const std::filesystem::path& place, std::vector<char>& buffer,
                    std::string& error);

}  // namespace ziparchive

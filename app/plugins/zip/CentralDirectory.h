// The entries of a ZIP archive as its central directory stores them, for what the archive library
// does not hand out as stored: it normalises a name flagged UTF-8, and gives no creator system. The
// archive is outside input: every length and offset is checked against the file, and nothing is read
// or kept beyond what the file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziparchive {

struct StoredEntry {
    // The name's bytes as stored, up to a NUL; those of its Unicode path field (Info-ZIP's 0x7075)
    // when that field's checksum matches the name, as unzip and 7z take it.
    std::string name;
    uint8_t madeOn = 0;       // the creator system: 3 for Unix
    uint32_t attributes = 0;  // external attributes: the mode in the upper half when made on Unix; DOS bits below
    uint16_t flags = 0;       // general purpose flags: bit 0, encrypted
    uint16_t method = 0;      // compression method: 0, stored
    uint64_t compressedSize = 0;
    uint64_t localHeader = 0;  // the place of its local header in the file

    // Whether it carries Unix permissions, which the archive library then gives as they are.
    bool hasUnixMode() const { return madeOn == 3 && (attributes >> 16) != 0; }
    // The DOS read-only attribute.
    bool readOnly() const { return (attributes & 1) != 0; }
};

// The central directory of the archive open as fd, found as the archive library finds it: the last
// end record in the file's last 16 KiB, with the zip64 end record when a sound locator stands before
// it, and places corrected for data before the archive. The entries come in the order in which the
// library hands them out: by the place of their local header, one per place (the first record that
// names it). Nothing, with the reason, when it cannot be read.
std::optional<std::vector<StoredEntry>> readCentralDirectory(int fd, std::string& error);

// Where the entry's data begins, past its local header; nothing when that header cannot be read.
std::optional<uint64_t> dataOffset(int fd, const StoredEntry& entry);

// The ZIP format's CRC-32 (reflected, polynomial 0xEDB88320) of the bytes.
uint32_t crc32Of(const std::string& bytes);

// The size bytes of the file at offset; nothing when they are not all there.
std::optional<std::string> readBytes(int fd, uint64_t offset, size_t size);

}  // namespace ziparchive

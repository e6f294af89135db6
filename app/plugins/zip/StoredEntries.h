// The archive library's entries as the archive stores them. The library reads each entry's data
// well, but hands out a name (and a link's target) flagged UTF-8 normalised to NFC, so that two names
// that differ only so become one and an NFD name comes out as other bytes than the archive holds; and
// it gives an entry made elsewhere than on Unix 0664 or 0775 whatever the umask. The central
// directory, read by our own parser, gives the names and creator systems as stored.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "CentralDirectory.h"

struct archive;
struct archive_entry;

namespace ziparchive {

class StoredEntries {
public:
    // fd: the archive, open, which the library reads too; umask: the process's.
    StoredEntries(int fd, mode_t umask) : fd_(fd), umask_(umask) {}

    // Reads the central directory; false, with the reason, when it cannot be read.
    bool read(std::string& error);

    // Gives the entry that the library has just read (its header, and a link's target) its name as
    // stored, a stored link's target as stored and, when it carries no Unix permissions, 0666 for a
    // file and 0777 for a folder (0444 and 0555 when read-only) less the umask, as unzip gives them.
    // False, with the reason, when it is not the entry that the central directory holds next at the
    // place the library read it from: the library and this reading see other archives.
    bool apply(archive* in, archive_entry* entry, std::string& error);

private:
    int fd_;
    mode_t umask_;
    std::vector<StoredEntry> entries_;
    size_t next_ = 0;
};

}  // namespace ziparchive

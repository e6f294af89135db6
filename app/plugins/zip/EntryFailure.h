// Why an entry could not be made, and whether the extraction goes on without it.
#pragma once

#include <filesystem>
#include <string>

namespace ziparchive {

struct EntryFailure {
    std::string text;  // for the log
    // errno of the call that failed; 0 when the archive failed (a read or decryption error) or the
    // failure is not of the entry's own place
    int error = 0;

    // A failure of the entry's own place (an item of another kind in the way, a name too long, no
    // permission, links in a loop): the entry is skipped and the extraction goes on, as unzip and 7z
    // go on. A failure of the archive or of the disk (a read or decryption error, no space, a
    // read-only file system, an input or output error, no descriptors left) and any other ends it.
    bool skipsEntry() const;
};

// "<what> <path>: <the reason errno gives>", with errno.
EntryFailure systemFailure(const std::string& what, const std::filesystem::path& path);

}  // namespace ziparchive

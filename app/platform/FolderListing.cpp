/*
 * Reads a folder's entries with getdents64 in batches of up to 32 KiB until a call returns 0; a
 * failed call drops the names gathered so far.
 */
#include "FolderListing.h"

#include <dirent.h>

#include <cerrno>

namespace platform {

std::optional<std::vector<std::string>> listFolder(int descriptor)
{
    std::vector<std::string> names;
    std::vector<char> buffer(size_t{1} << 15);
    for (;;) {
        const ssize_t count = getdents64(descriptor, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return names;
        for (ssize_t at = 0; at < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
            // Records differ in length, so the step is the record's own d_reclen, not the size of
            // dirent64.
            at += entry->d_reclen;
        }
    }
}

}  // namespace platform

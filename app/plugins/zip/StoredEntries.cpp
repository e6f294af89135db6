#include "StoredEntries.h"

#include <archive.h>
#include <archive_entry.h>

#include <optional>

namespace ziparchive {
namespace {

// Longer link targets than a link can hold are left to the library's reading (and then refused).
constexpr uint64_t kLongestTarget = 4096;

}  // namespace

bool StoredEntries::read(std::string& error)
{
    std::optional<std::vector<StoredEntry>> entries = readCentralDirectory(fd_, error);
    if (!entries)
        return false;
    entries_ = std::move(*entries);
    return true;
}

bool StoredEntries::apply(archive* in, archive_entry* entry, std::string& error)
{
    error = "the archive's entries do not match its central directory";
    if (next_ == entries_.size())
        return false;
    const StoredEntry& stored = entries_[next_++];
    // The library stands where the entry's data begins, or, for a link, past the target it has read.
    const std::optional<uint64_t> data = dataOffset(fd_, stored);
    const la_int64_t read = archive_filter_bytes(in, -1);
    const bool link = archive_entry_filetype(entry) == AE_IFLNK;
    if (!data || read < 0
        || (static_cast<uint64_t>(read) != *data
            && !(link && static_cast<uint64_t>(read) > *data
                 && static_cast<uint64_t>(read) - *data <= stored.compressedSize)))
        return false;

    archive_entry_copy_pathname(entry, stored.name.c_str());
    const bool encrypted = (stored.flags & 1) != 0;
    if (link && stored.method == 0 && !encrypted && stored.compressedSize < kLongestTarget) {
        const std::optional<std::string> target = readBytes(fd_, *data, static_cast<size_t>(stored.compressedSize));
        if (!target)
            return false;
        archive_entry_copy_symlink(entry, target->c_str());
    }
    if (!stored.hasUnixMode()) {
        mode_t mode = archive_entry_filetype(entry) == AE_IFDIR ? 0777 : 0666;
        if (stored.readOnly())
            mode &= ~0222;
        archive_entry_set_perm(entry, mode & ~umask_);
    }
    return true;
}

}  // namespace ziparchive

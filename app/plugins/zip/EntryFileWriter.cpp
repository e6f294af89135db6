#include "EntryFileWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Durability.h"

namespace ziparchive {
namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Copies the entry's data, adding what it wrote to written; false with the reason when reading or
// writing fails.
bool copyData(archive* in, int fd, const std::filesystem::path& place, std::vector<char>& buffer, uint64_t& written,
              EntryFailure& failure)
{
    for (;;) {
        const la_ssize_t got = archive_read_data(in, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            const char* reason = archive_error_string(in);
            failure = {place.string() + ": " + (reason ? reason : "the entry's data cannot be read")};
            return false;
        }
        if (!writeAll(fd, buffer.data(), static_cast<size_t>(got))) {
            failure = systemFailure("cannot write", place);
            return false;
        }
        written += static_cast<uint64_t>(got);
    }
}

bool applyAttributes(int fd, archive_entry* entry, const std::filesystem::path& place, EntryFailure& failure)
{
    // The access bits only: set-user and set-group bits from an archive are not given away.
    if (fchmod(fd, archive_entry_perm(entry) & 0777) != 0) {
        failure = systemFailure("cannot set the permissions of", place);
        return false;
    }
    struct timespec times[2];
    entryTimes(entry, times);
    if (futimens(fd, times) != 0) {
        failure = systemFailure("cannot set the times of", place);
        return false;
    }
    return true;
}

}  // namespace

void entryTimes(archive_entry* entry, struct timespec times[2])
{
    times[0] = times[1] = {0, UTIME_NOW};
    if (archive_entry_atime_is_set(entry))
        times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    if (archive_entry_mtime_is_set(entry))
        times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

std::optional<StagedEntry> writeFileEntry(archive* in, archive_entry* entry, int folder, const std::string& name,
                                          const std::filesystem::path& place, std::vector<char>& buffer,
                                          EntryFailure& failure)
{
    // Created 0600: the entry's own permissions are set once its data is in.
    auto file = std::make_unique<StagedFile>(folder, ".unzip-", 0600);
    if (!file->ok()) {
        failure = systemFailure("cannot create a file beside", place);
        return std::nullopt;
    }
    uint64_t written = 0;
    if (!copyData(in, file->fd(), place, buffer, written, failure)
        || !applyAttributes(file->fd(), entry, place, failure))
        return std::nullopt;
    struct stat existing {};
    const bool replaces = fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces) {
        // A folder in the way fails the entry now, as its rename would, in the archive's order.
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            failure = systemFailure("cannot replace", place);
            return std::nullopt;
        }
        // What will replace an item is flushed before its rename: its writing starts now, beside the
        // next entries', so that the flush finds it done. A new name needs no flush.
        platform::startWriteBack(file->fd());
    }
    constexpr uint64_t kBlock = 4096;
    return StagedEntry{std::move(file), name, place, (written + kBlock - 1) / kBlock * kBlock, replaces};
}

bool placeEntry(StagedEntry& entry, EntryFailure& failure)
{
    if (!entry.file->close()) {
        failure = systemFailure("cannot write", entry.place);
        return false;
    }
    if (!entry.file->renameInFolder(entry.name)) {
        failure = systemFailure("cannot replace", entry.place);
        return false;
    }
    return true;
}

}  // namespace ziparchive

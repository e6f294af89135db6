#include "EntryBatch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "Durability.h"
#include "ExtractionPaths.h"
#include "OpenFileLimit.h"

namespace ziparchive {
namespace {

namespace fs = std::filesystem;

// Measured on ext4 over a virtual disk, unpacking 4,000 files over a tree: batches of 64 and 256
// files were slower than batches of 1,024, and 4,096 no faster.
constexpr size_t kBatchFiles = 1024;
constexpr uint64_t kBatchBytes = uint64_t{64} << 20;
// Each entry holds its file and its folder, and may add a folder to flush of this batch and of the
// one before.
constexpr size_t kDescriptorsPerEntry = 4;

std::string joined(const std::vector<std::string>& names, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += '/';
        text += names[i];
    }
    return text;
}

}  // namespace

EntryBatch::EntryBatch()
    : fileLimit_(std::max<size_t>(std::min(kBatchFiles, platform::spareDescriptors() / kDescriptorsPerEntry), 1))
{
}

EntryBatch::~EntryBatch() = default;

bool EntryBatch::mustEndBefore(const std::vector<std::string>& names, uint64_t bytes) const
{
    if (entries_.empty())
        return false;
    if (entries_.size() >= fileLimit_ || bytes > byteLimit_ - std::min(bytes_, byteLimit_))
        return true;
    const std::string whole = joined(names, names.size());
    if (names_.count(whole) != 0 || folders_.count(whole) != 0)
        return true;
    for (size_t count = 1; count < names.size(); ++count)
        if (names_.count(joined(names, count)) != 0)
            return true;
    return false;
}

void EntryBatch::took(uint64_t bytes)
{
    if (!entries_.empty())
        bytes_ += bytes;
}

void EntryBatch::add(StagedEntry entry, const std::vector<std::string>& names)
{
    if (entries_.empty()) {
        // Old and new copies are on disk together until the batch ends: half of the free space at most,
        // so that a nearly full disk takes one file at a time, as it would without batches.
        struct statvfs disk {};
        byteLimit_ = kBatchBytes;
        if (fstatvfs(entry.file->folder(), &disk) == 0)
            byteLimit_ = std::min<uint64_t>(byteLimit_, uint64_t{disk.f_bavail} * disk.f_frsize / 2);
    }
    bytes_ += entry.bytes;
    names_.insert(joined(names, names.size()));
    for (size_t count = 1; count < names.size(); ++count)
        folders_.insert(joined(names, count));
    entries_.push_back(std::move(entry));
}

bool EntryBatch::end(EntryFailure& failure, const std::function<void(const EntryFailure&)>& skipped)
{
    std::vector<StagedEntry> entries = std::move(entries_);
    entries_.clear();
    names_.clear();
    folders_.clear();
    bytes_ = 0;
    // The renames of the batch before are on disk first; this batch's flushes then find it done.
    if (!flushFolders(failure))
        return false;
    if (entries.empty())
        return true;

    std::vector<int> files;
    for (const StagedEntry& entry : entries)
        files.push_back(entry.file->fd());
    const size_t flushed = platform::flushInOrder(files, platform::Flushed::File);
    if (flushed < files.size())
        failure = systemFailure("cannot write", entries[flushed].place);
    // A folder whose names cannot be flushed fails the batch, but the entries flushed after it still
    // take their places: they are complete and on disk.
    bool remembered = true;
    for (size_t i = 0; i < flushed; ++i) {
        StagedEntry& entry = entries[i];
        EntryFailure unplaced;
        if (!placeEntry(entry, unplaced)) {
            if (!unplaced.skipsEntry()) {
                failure = unplaced;
                return false;
            }
            skipped(unplaced);
            continue;
        }
        EntryFailure unflushed;
        if (!remember(entry.file->folder(), entry.place.parent_path(), unflushed) && remembered) {
            remembered = false;
            if (flushed == files.size())
                failure = unflushed;
        }
    }
    return remembered && flushed == files.size();
}

bool EntryBatch::flushFolders(EntryFailure& failure)
{
    std::vector<int> fds;
    std::vector<const fs::path*> paths;
    for (const auto& [id, folder] : unflushedFolders_) {
        fds.push_back(folder.fd.get());
        paths.push_back(&folder.path);
    }
    const size_t flushed = platform::flushInOrder(fds, platform::Flushed::Folder);
    const bool ok = flushed == fds.size();
    if (!ok)
        failure = systemFailure("cannot write", *paths[flushed]);
    unflushedFolders_.clear();
    return ok;
}

bool EntryBatch::remember(int folder, const fs::path& path, EntryFailure& failure)
{
    struct stat status {};
    if (fstat(folder, &status) != 0) {
        failure = systemFailure("cannot write", path);
        return false;
    }
    const Identity id{status.st_dev, status.st_ino};
    if (unflushedFolders_.count(id) != 0)
        return true;
    platform::Descriptor names = openForChanges(folder);
    if (!names.valid()) {
        failure = systemFailure("cannot write", path);
        return false;
    }
    unflushedFolders_.emplace(id, Folder{std::move(names), path});
    return true;
}

}  // namespace ziparchive

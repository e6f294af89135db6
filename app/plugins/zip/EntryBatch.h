// File entries that replace items and take their places together: written under hidden names one
// after the other, then, once the batch ends, flushed and renamed in the archive's order. A flush
// that waits for the disk is paid once per batch, not once per file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Descriptor.h"
#include "EntryFailure.h"
#include "EntryFileWriter.h"

namespace ziparchive {

// Bounded by count, by the descriptors its files hold (a quarter of the process's limit at most)
// and by bytes (also half of the disk's free space when it starts, since old and new copies are on
// disk together until it ends).
class EntryBatch {
public:
    EntryBatch();
    ~EntryBatch();
    EntryBatch(const EntryBatch&) = delete;
    EntryBatch& operator=(const EntryBatch&) = delete;

    // Whether the batch must end before a file entry of these names (from the destination) and bytes:
    // when it is full, or holds the same name or a name above or below it, so that a later entry
    // still wins over an earlier one and no folder is made where a staged file is to go.
    bool mustEndBefore(const std::vector<std::string>& names, uint64_t bytes) const;

    // Counts the bytes of a file placed at a free name while the batch is open: they take the free
    // space that the batch's bound was set from.
    void took(uint64_t bytes);

    // Takes a staged entry, which replaces an item, of these names.
    void add(StagedEntry entry, const std::vector<std::string>& names);

    // Ends the batch. Its entries are flushed one after the other (their data already on its way to
    // the disk), then renamed over their places in the order they came; their folders are flushed at
    // the next batch's end or by flushFolders. An entry that cannot take its place for a reason of
    // that place (EntryFailure::skipsEntry) goes to skipped, and the others follow. False, with
    // failure, when an entry cannot be flushed or take its place for another reason (the entries
    // before it are in place, the ones from it on are removed and their places stay as they were), or
    // when a folder of the placed entries cannot be opened to be flushed (every flushed entry is in
    // place).
    bool end(EntryFailure& failure, const std::function<void(const EntryFailure&)>& skipped);

    // Flushes the folders whose renames are done and not yet on disk; false, with failure.
    bool flushFolders(EntryFailure& failure);

private:
    using Identity = std::pair<dev_t, ino_t>;
    struct Folder {
        platform::Descriptor fd;
        std::filesystem::path path;  // for errors
    };

    bool remember(int folder, const std::filesystem::path& path, EntryFailure& failure);

    std::vector<StagedEntry> entries_;
    std::set<std::string> names_;    // of the entries, joined by "/"
    std::set<std::string> folders_;  // every folder above them, joined the same way
    uint64_t bytes_ = 0;
    uint64_t byteLimit_ = 0;  // set when the batch starts
    size_t fileLimit_;
    std::map<Identity, Folder> unflushedFolders_;
};

}  // namespace ziparchive

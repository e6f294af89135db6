#include "ZipExtraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "EntryBatch.h"
#include "EntryFailure.h"
#include "EntryFileWriter.h"
#include "ExtractionPaths.h"
#include "StoredEntries.h"
#include "TemporaryName.h"
#include "Umask.h"
#include "Utf8Locale.h"

namespace ziparchive {
namespace {

namespace fs = std::filesystem;

using Walked = FolderChain::Walked;
using Identity = std::pair<dev_t, ino_t>;

std::mutex observerMutex;
std::function<void(const std::string&)> reachedObserver;

void reached(const std::string& name)
{
    std::lock_guard lock(observerMutex);
    if (reachedObserver)
        reachedObserver(name);
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string archiveError(archive* a, const std::string& fallback)
{
    const char* reason = archive_error_string(a);
    return reason ? reason : fallback;
}

// Why an entry whose walk ended so is refused; nothing when it is not.
const char* walkRefusal(Walked walked)
{
    if (walked == Walked::Outside)
        return "the entry would land outside the destination";
    // Links that lead in a circle, made by the archive or by anyone else.
    if (walked == Walked::Failed && errno == ELOOP)
        return "the links on the way lead in a loop";
    return nullptr;
}

// Entries skipped after this many have no line of their own: one line counts them.
constexpr size_t kSkipLines = 100;

class Extraction {
public:
    Extraction(archive* in, StoredEntries& stored, const Destination& root) : in_(in), stored_(stored), root_(root) {}

    // Entries refused, or that cannot be made in their place, are skipped and recorded; any other
    // failure ends the extraction.
    bool run(std::vector<std::string>& errors)
    {
        EntryFailure ended;
        const bool extracted = extractEntries(ended);
        // What the last batch holds takes its place, after a failure too: the entries complete before
        // it stay.
        EntryFailure unplaced;
        const bool placed = endBatch(unplaced);
        errors.insert(errors.end(), skips_.begin(), skips_.end());
        if (skipped_ > kSkipLines)
            errors.push_back(std::to_string(skipped_ - kSkipLines) + " more entries skipped");
        if (!extracted)
            errors.push_back(ended.text);
        if (!placed)
            errors.push_back(unplaced.text);
        // Folders get their permissions and times last, once nothing more is written into them; after
        // a failure too, for those extracted.
        EntryFailure failure;
        if (!batch_.flushFolders(failure) || !setFolderAttributes(failure)) {
            errors.push_back(failure.text);
            return false;
        }
        return extracted && errors.empty();
    }

private:
    // False, with failure, when a failure ends the extraction.
    bool extractEntries(EntryFailure& failure)
    {
        for (;;) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(in_, &entry);
            if (status == ARCHIVE_EOF)
                return true;
            if (status < ARCHIVE_WARN) {
                failure = {archiveError(in_, "the archive cannot be read")};
                return false;
            }
            std::string mismatch;
            if (!stored_.apply(in_, entry, mismatch)) {
                failure = {mismatch};
                return false;
            }
            if (!extract(entry, failure)) {
                if (!failure.skipsEntry())
                    return false;
                skip(failure.text);
            }
        }
    }

    // One line per entry skipped, in the archive's order, up to kSkipLines of them.
    void skip(std::string line)
    {
        if (++skipped_ <= kSkipLines)
            skips_.push_back(std::move(line));
    }

    struct Place {
        std::vector<std::string> names;
        fs::path path;  // as shown in errors
    };
    // What a folder this extraction made takes from its entry once nothing more is written into it.
    struct FolderAttributes {
        std::vector<std::string> names;
        mode_t mode;
        struct timespec times[2];
    };

    // False, with failure, when the entry fails. An entry refused for safety is no failure: nothing
    // is written for it, its reason is recorded as a skip, and the next entry follows.
    bool extract(archive_entry* entry, EntryFailure& failure)
    {
        const char* pathname = archive_entry_pathname(entry);
        if (!pathname) {
            failure = {"an entry's name cannot be read"};
            return false;
        }
        const std::string name = pathname;
        if (name.rfind("__MACOSX/", 0) == 0)
            return true;
        const auto refuse = [&](const std::string& reason) {
            skip(name + ": refused: " + reason);
            return true;
        };
        std::string reason;
        const std::optional<std::vector<std::string>> names = entryNames(name, reason);
        if (!names)
            return refuse(reason);
        if (names->empty())
            return true;  // the destination itself is there already
        const Place place{*names, pathOf(*names)};
        // Entries take their places in the archive's order: staged files wait for no entry that could
        // change where they go (a folder, a link) or that names the same place, one above or below.
        const bool plainFile = archive_entry_filetype(entry) == AE_IFREG;
        const uint64_t bytes =
            archive_entry_size_is_set(entry) ? std::max<la_int64_t>(archive_entry_size(entry), 0) : 0;
        // A batch that cannot end is no failure of this entry's place: it ends the extraction.
        if ((!plainFile || batch_.mustEndBefore(*names, bytes)) && !endBatch(failure)) {
            failure.error = 0;
            return false;
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK:
            if (!linkRefusal(entry, *names, reason))
                break;
            return refuse(reason);
        default:
            // Device nodes, FIFOs and sockets have no place in an extracted tree.
            return refuse("the entry is neither a file, a folder nor a link");
        }
        FolderChain folder(root_);
        const Walked walked = folder.walk({names->begin(), names->end() - 1}, 0777, &made_);
        if (const char* refusal = walkRefusal(walked))
            return refuse(refusal);
        if (walked != Walked::Inside) {
            failure = systemFailure("cannot create", place.path.parent_path());
            return false;
        }
        reached(name);
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG: {
            std::optional<StagedEntry> staged =
                writeFileEntry(in_, entry, folder.fd(), names->back(), place.path, buffer_, failure);
            if (!staged)
                return false;
            // A free place is taken at once: nothing there waits for a flush.
            if (!staged->replaces) {
                batch_.took(staged->bytes);
                return placeEntry(*staged, failure);
            }
            batch_.add(std::move(*staged), *names);
            return true;
        }
        case AE_IFDIR:
            return makeFolder(entry, folder, place, refuse, failure);
        default:
            return makeLink(entry, folder.fd(), place, failure);
        }
    }

    // Why a link entry is refused; false when it is not.
    bool linkRefusal(archive_entry* entry, const std::vector<std::string>& names, std::string& reason)
    {
        // The library hands over an encrypted link's target as it is stored, undecrypted.
        if (archive_entry_is_data_encrypted(entry)) {
            reason = "the link's target is encrypted and cannot be read";
            return true;
        }
        const char* target = archive_entry_symlink(entry);
        if (!target) {
            reason = "the link's target cannot be read";
            return true;
        }
        const std::vector<std::string> folder(names.begin(), names.end() - 1);
        return !linkTextStaysInside(root_, target, reason) || !linkResolvesInside(root_, folder, target, reason);
    }

    template <typename Refuse>
    bool makeFolder(archive_entry* entry, FolderChain& folder, const Place& place, const Refuse& refuse,
                    EntryFailure& failure)
    {
        // A file (not a link, not a folder) in the folder's place is replaced, as files are.
        const std::string& name = place.names.back();
        struct stat existing {};
        if (fstatat(folder.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode)
            && !S_ISLNK(existing.st_mode) && unlinkat(folder.fd(), name.c_str(), 0) != 0) {
            failure = systemFailure("cannot replace", place.path);
            return false;
        }
        // Owner-writable until the end, whatever the entry says, so that its contents can come.
        const mode_t mode = archive_entry_perm(entry) & 0777;
        const Walked walked = folder.walk({name}, mode | 0700, &made_);
        if (const char* refusal = walkRefusal(walked))
            return refuse(refusal);
        Identity id;
        if (walked != Walked::Inside || !folder.identity(id)) {
            failure = systemFailure("cannot create", place.path);
            return false;
        }
        // A folder that was there before is the user's: an archive does not change it.
        if (made_.count(id) == 0)
            return true;
        // Not the set-user-ID, set-group-ID or sticky bits of an archive.
        FolderAttributes& attributes = folderAttributes_[id];
        attributes.names = place.names;
        attributes.mode = mode;
        entryTimes(entry, attributes.times);
        return true;
    }

    bool makeLink(archive_entry* entry, int folder, const Place& place, EntryFailure& failure)
    {
        // Made under a name of its own, then renamed over the entry's: an item there is replaced,
        // never followed.
        const char* target = archive_entry_symlink(entry);
        bool made = false;
        const std::optional<std::string> staged =
            platform::withTemporaryName(".unzip-", [&](const std::string& candidate) {
                made = symlinkat(target, folder, candidate.c_str()) == 0;
                return made || errno != EEXIST;
            });
        if (!staged || !made) {
            failure = systemFailure("cannot create", place.path);
            return false;
        }
        struct timespec times[2];
        entryTimes(entry, times);
        if (utimensat(folder, staged->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0
            || renameat(folder, staged->c_str(), folder, place.names.back().c_str()) != 0) {
            failure = systemFailure("cannot create", place.path);
            unlinkat(folder, staged->c_str(), 0);
            return false;
        }
        return true;
    }

    // Ends the batch; an entry that cannot take its place there is skipped as any other.
    bool endBatch(EntryFailure& failure)
    {
        return batch_.end(failure, [this](const EntryFailure& skipped) { skip(skipped.text); });
    }

    fs::path pathOf(const std::vector<std::string>& names) const
    {
        fs::path path(root_.realPath);
        for (const std::string& name : names)
            path /= name;
        return path;
    }

    // Deepest first: a folder whose entry takes away its owner's access is still reached for the
    // ones below it. Each is found again by its names and must still be the folder made.
    bool setFolderAttributes(EntryFailure& failure)
    {
        std::vector<std::pair<const Identity*, const FolderAttributes*>> folders;
        for (const auto& [id, attributes] : folderAttributes_)
            folders.emplace_back(&id, &attributes);
        std::stable_sort(folders.begin(), folders.end(),
                         [](const auto& a, const auto& b) { return a.second->names.size() > b.second->names.size(); });
        for (const auto& [id, attributes] : folders) {
            FolderChain folder(root_);
            const fs::path place = pathOf(attributes->names);
            Identity found;
            if (folder.walk({attributes->names.begin(), attributes->names.end()}) != Walked::Inside
                || !folder.identity(found) || found != *id) {
                failure = {"the attributes of " + place.string() + " cannot be set: the folder was moved"};
                return false;
            }
            const Descriptor opened = openForChanges(folder.fd());
            if (!opened.valid() || fchmod(opened.get(), attributes->mode) != 0
                || futimens(opened.get(), attributes->times) != 0) {
                failure = systemFailure("cannot set the attributes of", place);
                return false;
            }
        }
        return true;
    }

    archive* in_;
    StoredEntries& stored_;
    const Destination& root_;
    // The folders this extraction made; only these take an entry's attributes.
    std::set<Identity> made_;
    std::map<Identity, FolderAttributes> folderAttributes_;
    // The lines of the entries skipped, and how many were.
    std::vector<std::string> skips_;
    size_t skipped_ = 0;
    EntryBatch batch_;
    // One for all entries: a fresh block per entry costs more than the copy of a small file.
    std::vector<char> buffer_ = std::vector<char>(256 * 1024);
};

}  // namespace

bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::optional<std::string>& password, std::vector<std::string>& errors)
{
    Utf8Locale locale;
    // One descriptor for the library and for the reading of the names as stored, so that both read
    // the same file.
    const Descriptor file(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        errors.push_back("cannot open " + archivePath + ": " + std::strerror(errno));
        return false;
    }
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    archive_read_support_format_zip_seekable(in.get());
    if (password)
        archive_read_add_passphrase(in.get(), password->c_str());
    if (archive_read_open_fd(in.get(), file.get(), 256 * 1024) != ARCHIVE_OK) {
        errors.push_back(archiveError(in.get(), "cannot open " + archivePath));
        return false;
    }
    StoredEntries stored(file.get(), platform::currentUmask());
    std::string unread;
    if (!stored.read(unread)) {
        errors.push_back(archivePath + ": " + unread);
        return false;
    }

    // Made only for an archive that opens; from then on reached only through its descriptor.
    std::error_code fsError;
    fs::create_directories(destination, fsError);
    std::optional<Destination> root;
    if (!fsError) {
        root = openDestination(destination);
        if (!root)
            fsError = std::error_code(errno, std::generic_category());
    }
    if (fsError) {
        errors.push_back("cannot create the destination " + destination + ": " + fsError.message());
        return false;
    }
    return Extraction(in.get(), stored, *root).run(errors);
}

void observeReachedEntries(std::function<void(const std::string& name)> observer)
{
    std::lock_guard lock(observerMutex);
    reachedObserver = std::move(observer);
}

}  // namespace ziparchive

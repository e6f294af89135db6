#include "ZipFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Descriptor.h"
#include "Durability.h"
#include "FolderChain.h"
#include "FolderListing.h"
#include "LinkText.h"
#include "RegularFile.h"
#include "StagedFile.h"
#include "Utf8Locale.h"

namespace ziparchive {
namespace {

constexpr size_t kBlockSize = 256 * 1024;

struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

namespace fs = std::filesystem;

using platform::Descriptor;

// A file by its device and inode, as the folder walk meets it.
struct FileId {
    dev_t device;
    ino_t inode;
};

using platform::WalkStep;

std::mutex walkObserverMutex;
std::function<void(const std::string&, WalkStep)> walkObserver;

void walkStep(const std::string& name, WalkStep step)
{
    std::lock_guard lock(walkObserverMutex);
    if (walkObserver)
        walkObserver(name, step);
}

// The names in the open folder, sorted; nothing when it cannot be listed.
std::optional<std::vector<std::string>> sortedNames(int folder)
{
    std::optional<std::vector<std::string>> names = platform::listFolder(folder);
    if (names)
        std::sort(names->begin(), names->end());
    return names;
}

// Whether text is UTF-8 that the archive library reads back: no overlong form, no surrogate, nothing
// past U+10FFFF.
bool isUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        char32_t code = lead;
        char32_t least = 0;
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4, code = lead & 0x07u, least = 0x10000;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3, code = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            length = 2, code = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0x80) {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            code = code << 6 | (next & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

class FolderWriter {
public:
    // skipped: the files that are not packed where the walk meets them.
    FolderWriter(archive* out, std::vector<FileId> skipped) : out_(out), skipped_(std::move(skipped)) {}

    // Writes the entries of the open folder and of everything below it, named below name, or a folder
    // entry for the folder (status) when it has nothing to write; takes the descriptor. Each folder's
    // items go by name, a folder's entries where its name falls. False on the first failure. Every item
    // is reached from its folder's descriptor and never through a link, so that nothing outside the
    // folder is read whatever another program changes in it meanwhile; the walk holds a fixed number
    // of descriptors whatever the depth. A program may be saving into the folder: a name gone by the
    // time the walk reaches it is left out, and an item replaced since the listing is packed as the
    // walk opens it, when it is still of the kind listed.
    bool addTree(int descriptor, const struct stat& status, const std::string& name)
    {
        try {
            platform::FolderChain chain(name, descriptor);
            std::string folderEntry = name;  // the entry name of the folder the walk is in
            std::vector<Level> levels;
            // An unreadable folder fails the archive rather than leaving it silently incomplete.
            std::optional<std::vector<std::string>> names = sortedNames(chain.current());
            if (!names)
                return false;
            levels.push_back({std::move(*names), 0, 0, status, 0});
            for (;;) {
                Level& level = levels.back();
                if (level.next == level.names.size()) {
                    if (level.written == 0 && !addHeaderOnly(level.status, folderEntry + "/"))
                        return false;
                    folderEntry.resize(level.nameAbove);
                    levels.pop_back();
                    if (levels.empty())
                        return true;
                    chain.leave();
                    ++levels.back().written;
                    continue;
                }
                const std::string& child = level.names[level.next++];
                const std::string childName = folderEntry + "/" + child;
                struct stat st {};
                if (fstatat(chain.current(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT)
                        continue;
                    return false;
                }
                if (isSkipped(st))
                    continue;
                walkStep(childName, WalkStep::Reached);
                if (S_ISDIR(st.st_mode)) {
                    // Whatever folder is there now; one swapped for a link or a file fails the archive.
                    Descriptor inner(platform::openFolderAt(chain.current(), child.c_str()));
                    if (!inner.valid() && errno == ENOENT)
                        continue;
                    struct stat opened {};
                    if (!inner.valid() || fstat(inner.get(), &opened) != 0)
                        return false;
                    names = sortedNames(inner.get());
                    if (!names)
                        return false;
                    chain.enter(child, inner.release());
                    const size_t nameAbove = folderEntry.size();
                    folderEntry = childName;
                    levels.push_back({std::move(*names), 0, 0, opened, nameAbove});
                    continue;
                }
                Added added = Added::Left;  // FIFOs, sockets and devices have no content to pack
                if (S_ISREG(st.st_mode))
                    added = addFile(chain.current(), child, childName);
                else if (S_ISLNK(st.st_mode))
                    added = addLink(chain.current(), child, childName);
                if (added == Added::Failed)
                    return false;
                if (added == Added::Written)
                    ++level.written;
            }
        } catch (const std::filesystem::filesystem_error&) {
            return false;  // a folder above could not be reopened as the one left
        }
    }

    bool addHeaderOnly(const struct stat& st, const std::string& name, const char* linkTarget = nullptr)
    {
        EntryPtr entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &st);
        archive_entry_set_pathname(entry.get(), name.c_str());
        if (linkTarget)
            archive_entry_set_symlink(entry.get(), linkTarget);
        return writeHeader(entry.get(), name) && archive_write_finish_entry(out_) == ARCHIVE_OK;
    }

private:
    // A folder of the walk: its items, how far the walk is through them and how many it wrote.
    struct Level {
        std::vector<std::string> names;
        size_t next;
        size_t written;
        struct stat status;
        size_t nameAbove;  // the length of the entry name of the folder that holds it
    };

    bool isSkipped(const struct stat& st) const
    {
        return std::any_of(skipped_.begin(), skipped_.end(),
                           [&](const FileId& id) { return id.device == st.st_dev && id.inode == st.st_ino; });
    }

    // The library marks every name beyond ASCII as UTF-8 under a UTF-8 locale. A name that is not
    // UTF-8 is stored as its bytes without the mark, under the C locale, so that it reads back as it is.
    bool writeHeader(archive_entry* entry, const std::string& name)
    {
        std::optional<ThreadLocale> bytes;
        if (!isUtf8(name))
            bytes.emplace("C");
        return archive_write_header(out_, entry) == ARCHIVE_OK;
    }

    // What became of an item: packed, left out (gone, or not to be packed), or failed.
    enum class Added { Written, Left, Failed };

    // The link itself is opened, so that its text and its times are those of one link.
    Added addLink(int folder, const std::string& child, const std::string& name)
    {
        const Descriptor link(openat(folder, child.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!link.valid())
            return errno == ENOENT ? Added::Left : Added::Failed;
        struct stat st {};
        std::string target;
        if (fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode) || !platform::readLinkAt(link.get(), "", target))
            return Added::Failed;
        return addHeaderOnly(st, name, target.c_str()) ? Added::Written : Added::Failed;
    }

    // The file the open finds, with its own size, mode and times; when it is the archive itself under
    // another name, it is left out.
    Added addFile(int folder, const std::string& child, const std::string& name)
    {
        const int fd = platform::openRegularFile(folder, child.c_str());
        if (fd < 0)
            return errno == ENOENT ? Added::Left : Added::Failed;
        struct stat st {};
        Added added = Added::Failed;
        if (fstat(fd, &st) == 0)
            added = isSkipped(st) ? Added::Left : addOpenFile(fd, st, name) ? Added::Written : Added::Failed;
        return close(fd) == 0 ? added : Added::Failed;
    }

    // The file's content as it was when it was opened (st): a file that grows meanwhile is packed up
    // to that size, one that ends before it fails.
    bool addOpenFile(int fd, const struct stat& st, const std::string& name)
    {
        walkStep(name, WalkStep::Opened);
        EntryPtr entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &st);
        archive_entry_set_pathname(entry.get(), name.c_str());
        if (!writeHeader(entry.get(), name))
            return false;
        for (off_t total = 0; total < st.st_size;) {
            const size_t wanted = static_cast<size_t>(std::min<off_t>(st.st_size - total, buffer_.size()));
            const ssize_t got = read(fd, buffer_.data(), wanted);
            if (got <= 0)
                return false;
            if (archive_write_data(out_, buffer_.data(), static_cast<size_t>(got)) != got)
                return false;
            total += got;
        }
        return archive_write_finish_entry(out_) == ARCHIVE_OK;
    }

    archive* out_;
    std::vector<FileId> skipped_;
    std::vector<char> buffer_ = std::vector<char>(kBlockSize);
};

// The folder's own name, also for a path given with a trailing slash.
std::string folderName(const std::string& folderPath)
{
    fs::path path = fs::path(folderPath).lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    return path.filename().string();
}

// The file that path names, with every link on the way followed, the last one too, also when its
// target does not exist yet: the new archive takes that file's place, and a link at path goes on
// pointing at it. Nothing when a folder on the way is missing or the links loop.
std::optional<fs::path> resolvedFile(fs::path path)
{
    for (int links = 0; links <= 40; ++links) {
        std::error_code error;
        const fs::path folder = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), error);
        if (error)
            return std::nullopt;
        path = folder / path.filename();
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;  // a file, or nothing yet
        // An absolute target replaces the folder.
        path = folder / fs::read_symlink(path, error);
        if (error)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void observeWalk(std::function<void(const std::string& name, WalkStep step)> observer)
{
    std::lock_guard lock(walkObserverMutex);
    walkObserver = std::move(observer);
}

bool zipFolder(const std::string& archivePath, const std::string& folderPath,
               const std::optional<std::string>& password)
{
    Utf8Locale locale;
    // The folder named is opened as given, links on its path followed; nothing below it is reached
    // other than from this descriptor.
    Descriptor source(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder {};
    if (source.get() < 0 || fstat(source.get(), &folder) != 0)
        return false;
    const std::optional<fs::path> place = resolvedFile(archivePath);
    if (!place)
        return false;
    // A file there that the user may not write stays, as it did when the archive was written in place.
    if (faccessat(AT_FDCWD, place->c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return false;

    // Written beside the archive's place and renamed over it once complete: a failure keeps what was
    // there. Mode 0666 less the umask, as any new file.
    StagedFile staged(place->parent_path(), ".zip-", 0666);
    struct stat stagedFile {};
    if (!staged.ok() || fstat(staged.fd(), &stagedFile) != 0)
        return false;
    // Inside the folder, neither the file being written nor the archive it replaces is packed.
    std::vector<FileId> skipped = {{stagedFile.st_dev, stagedFile.st_ino}};
    struct stat existing {};
    if (stat(place->c_str(), &existing) == 0)
        skipped.push_back({existing.st_dev, existing.st_ino});

    {
        // Freed before the staged file is closed: freeing an archive still open writes to its file.
        std::unique_ptr<archive, ArchiveFree> out(archive_write_new());
        if (archive_write_set_format_zip(out.get()) != ARCHIVE_OK
            || archive_write_zip_set_compression_deflate(out.get()) != ARCHIVE_OK)
            return false;
        if (password) {
            if (archive_write_set_options(out.get(), "zip:encryption=aes256") != ARCHIVE_OK
                || archive_write_set_passphrase(out.get(), password->c_str()) != ARCHIVE_OK)
                return false;
        }
        if (archive_write_open_fd(out.get(), staged.fd()) != ARCHIVE_OK)
            return false;

        FolderWriter writer(out.get(), std::move(skipped));
        const std::string name = folderName(folderPath);
        if (!writer.addTree(source.release(), folder, name))
            return false;
        if (archive_write_close(out.get()) != ARCHIVE_OK)
            return false;
    }
    // An archive that replaces another is on disk before the rename, and the rename after it: after a
    // crash the place holds the old archive or the new one, whole. A free place needs neither.
    struct stat there {};
    const bool replacing = lstat(place->c_str(), &there) == 0;
    if (replacing && !platform::flushToDisk(staged.fd(), platform::Flushed::File))
        return false;
    if (!staged.close() || !staged.rename(*place))
        return false;
    if (replacing) {
        // The new archive is in place and its data on disk; a folder the file system will not flush
        // does not undo that.
        const Descriptor placeFolder(open(place->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (placeFolder.get() >= 0)
            platform::flushToDisk(placeFolder.get(), platform::Flushed::Folder);
    }
    return true;
}

}  // namespace ziparchive

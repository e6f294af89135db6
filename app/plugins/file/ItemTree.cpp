#include "ItemTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "Descriptor.h"
#include "Durability.h"
#include "FolderChain.h"
#include "FolderListing.h"
#include "LinkText.h"
#include "RegularFile.h"

namespace file {
namespace {

namespace fs = std::filesystem;

using platform::Descriptor;
using platform::FolderChain;
using platform::openFolderAt;
using platform::WalkStep;

constexpr mode_t kModeBits = 07777;
constexpr size_t kCopyChunk = size_t{1} << 30;
constexpr size_t kBufferSize = size_t{1} << 17;
constexpr off_t kToTheEnd = std::numeric_limits<off_t>::max();

[[noreturn]] void fail(const char* what, const fs::path& path, int error = errno)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::function<void(WalkStep, int, const char*)>& sourceWalkObserver()
{
    static std::function<void(WalkStep, int, const char*)> observer;
    return observer;
}

void walkStep(WalkStep step, int folder, const char* name)
{
    if (sourceWalkObserver())
        sourceWalkObserver()(step, folder, name);
}

bool sameIdentity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name in a walk's folder; its path, for messages, is made only when one is needed.
struct Place {
    int folder;
    const char* name;
    const FolderChain* chain;  // none: whole is the path
    const fs::path* whole;

    fs::path path() const { return chain ? chain->pathOf(name) : *whole; }
};

// The names in the open folder, read before anything in it changes.
std::vector<std::string> namesIn(int folder, const Place& where)
{
    std::optional<std::vector<std::string>> names = platform::listFolder(folder);
    if (!names) {
        const int error = errno;
        fail("cannot list", where.path(), error);
    }
    return std::move(*names);
}

// A folder being emptied or filled by a walk: its names, and how far the walk is through them.
struct Listing {
    std::vector<std::string> names;
    size_t next = 0;
    mode_t mode = 0;

    bool done() const { return next == names.size(); }
};

// Opens the folder for removal, checked to be the one looked at (status), and makes it writable by
// its owner so that read-only folders go too: through the descriptor, so that no other item put at
// the name meanwhile has its mode changed. Only a folder that its owner may not read is changed by
// name first (which only its owner can do). Another user's folder keeps its mode: the removal then
// says why it fails. Short of descriptors, the walk gives back those it holds and tries again.
int openForRemoval(const Place& where, const struct stat& status, FolderChain* chain = nullptr)
{
    const auto open = [&] {
        int opened = openFolderAt(where.folder, where.name, &status);
        if (opened < 0 && errno == EMFILE && chain && chain->shed())
            opened = openFolderAt(where.folder, where.name, &status);
        return opened;
    };
    const bool ownerMayNotAll = (status.st_mode & S_IRWXU) != S_IRWXU;
    const mode_t writable = (status.st_mode | S_IRWXU) & kModeBits;
    int opened = open();
    if (opened < 0 && errno == EACCES && ownerMayNotAll
        && fchmodat(where.folder, where.name, writable, AT_SYMLINK_NOFOLLOW) == 0)
        opened = open();
    if (opened < 0)
        fail("cannot remove", where.path());
    if (ownerMayNotAll)
        fchmod(opened, writable);
    return opened;
}

// Removes the named item with everything in it; when expected is given, only that item (device and
// inode): another one at the name is left, and the answer is false. What a folder holds is removed
// through its descriptor, checked to be the item looked at.
bool removeAt(int folder, const std::string& name, const fs::path& path, const struct stat* expected = nullptr)
{
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        fail("cannot remove", path);
    }
    if (expected && !sameIdentity(status, *expected))
        return false;
    if (S_ISDIR(status.st_mode)) {
        // Each folder is emptied, then removed from the one that holds it, one level at a time.
        const Place top{folder, name.c_str(), nullptr, &path};
        FolderChain chain(path, openForRemoval(top, status));
        std::vector<Listing> listings;
        listings.push_back({namesIn(chain.current(), top)});
        while (!listings.empty()) {
            Listing& listing = listings.back();
            if (listing.done()) {
                listings.pop_back();
                if (listings.empty())
                    break;
                chain.leave();
                const std::string& emptied = listings.back().names[listings.back().next - 1];
                if (unlinkat(chain.current(), emptied.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                    fail("cannot remove", chain.pathOf(emptied));
                continue;
            }
            const std::string& entry = listing.names[listing.next++];
            struct stat inner;
            if (fstatat(chain.current(), entry.c_str(), &inner, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                fail("cannot remove", chain.pathOf(entry));
            }
            if (!S_ISDIR(inner.st_mode)) {
                if (unlinkat(chain.current(), entry.c_str(), 0) != 0 && errno != ENOENT)
                    fail("cannot remove", chain.pathOf(entry));
                continue;
            }
            const Place where{chain.current(), entry.c_str(), &chain, nullptr};
            Descriptor opened(openForRemoval(where, inner, &chain));
            Listing next{namesIn(opened.get(), where)};
            chain.enter(entry, opened.release());
            listings.push_back(std::move(next));
        }
    }
    // By name: another program that puts an item of its own at the name just now has it removed (an
    // empty folder only, where the item was a folder).
    if (unlinkat(folder, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        fail("cannot remove", path);
    return true;
}

// What a failed copy made goes again; the failure that matters is the copy's.
void removeQuietly(int folder, const std::string& name, const fs::path& path)
{
    try {
        removeAt(folder, name, path);
    } catch (const fs::filesystem_error&) {
    }
}

// Copies the bytes from offset to end (or to the source's end, whichever comes first) to the same
// place in out: by the kernel, which copies within one file system and shares blocks where it can,
// until it cannot, then by reading and writing.
class ContentCopy {
public:
    ContentCopy(int in, int out, const Place& from, const Place& to) : in_(in), out_(out), from_(from), to_(to) {}

    // False when the source ended before end.
    bool range(off_t offset, off_t end)
    {
        while (offset < end) {
            const size_t wanted = static_cast<size_t>(std::min<off_t>(end - offset, kCopyChunk));
            ssize_t count;
            if (kernel_) {
                off_t inOffset = offset;
                off_t outOffset = offset;
                count = copy_file_range(in_, &inOffset, out_, &outOffset, wanted, 0);
                if (count < 0 && errno == EINTR)
                    continue;
                // Pairs of files the kernel does not copy, and files that report no content to it.
                if (count <= 0 && !kernelCopied_) {
                    kernel_ = false;
                    continue;
                }
                if (count < 0)
                    fail("cannot copy", from_.path());
                kernelCopied_ = true;
            } else {
                buffer_.resize(kBufferSize);
                count = pread(in_, buffer_.data(), std::min(wanted, buffer_.size()), offset);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0)
                    fail("cannot read", from_.path());
                write(buffer_.data(), static_cast<size_t>(count), offset);
            }
            if (count == 0)
                return false;
            offset += count;
        }
        return true;
    }

private:
    void write(const char* bytes, size_t size, off_t offset)
    {
        while (size > 0) {
            const ssize_t written = pwrite(out_, bytes, size, offset);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail("cannot write", to_.path());
            }
            bytes += written;
            size -= static_cast<size_t>(written);
            offset += written;
        }
    }

    int in_;
    int out_;
    const Place& from_;
    const Place& to_;
    bool kernel_ = true;
    bool kernelCopied_ = false;
    std::vector<char> buffer_;
};

// Copies the data of the file as it was when it was opened (opened: its status then), range by range:
// holes stay holes, a hole at the end too. A file that grows meanwhile is copied up to that size; one
// that ends before it fails the copy. A file that reports no size (as some of /proc) is read to its end.
void copyContent(int in, int out, const struct stat& opened, const Place& from, const Place& to)
{
    ContentCopy copy(in, out, from, to);
    const off_t size = opened.st_size;
    if (size == 0) {
        copy.range(0, kToTheEnd);
        return;
    }
    bool whole = true;
    for (off_t offset = 0; whole && offset < size;) {
        const off_t data = lseek(in, offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO)  // nothing but a hole from here to the end
            break;
        if (data < 0) {  // no ranges to be had: all of the rest
            whole = copy.range(offset, size);
            break;
        }
        if (data >= size)
            break;
        const off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            fail("cannot read", from.path());
        whole = copy.range(data, std::min(hole, size));
        offset = hole;
    }
    struct stat now;
    if (fstat(in, &now) != 0)
        fail("cannot read", from.path());
    if (!whole || now.st_size < size)
        fail("cannot copy a file that shrank while it was read", from.path(), ENODATA);
    if (ftruncate(out, size) != 0)
        fail("cannot write", to.path());
}

// What became of a source item: copied, not copied because the target name is taken, or gone from
// its folder by the time the walk reached it.
enum class Copied { Done, NameTaken, SourceGone };

Copied copyLink(const Place& from, const Place& to)
{
    walkStep(WalkStep::Reached, from.folder, from.name);
    std::string content;
    if (!platform::readLinkAt(from.folder, from.name, content)) {
        if (errno == ENOENT)
            return Copied::SourceGone;
        fail("cannot copy", from.path());
    }
    if (symlinkat(content.c_str(), to.folder, to.name) == 0)
        return Copied::Done;
    if (errno == EEXIST)
        return Copied::NameTaken;
    fail("cannot copy", from.path());
}

// The file the open finds, with its own mode and its content as of the open: a file saved by
// renaming a new one over its name since the walk looked is copied as that new one.
Copied copyFile(const Place& from, const Place& to, bool flush)
{
    walkStep(WalkStep::Reached, from.folder, from.name);
    // Whatever regular file is there now; never a FIFO (which would hold the open), a device or a
    // link that another program put there since the walk looked.
    const Descriptor in(platform::openRegularFile(from.folder, from.name));
    struct stat opened;
    if (!in.valid() && errno == ENOENT)
        return Copied::SourceGone;
    if (!in.valid() || fstat(in.get(), &opened) != 0)
        fail("cannot copy", from.path());
    walkStep(WalkStep::Opened, from.folder, from.name);
    Descriptor out(openat(to.folder, to.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!out.valid()) {
        if (errno == EEXIST)
            return Copied::NameTaken;
        fail("cannot copy", to.path());
    }
    try {
        copyContent(in.get(), out.get(), opened, from, to);
        if (fchmod(out.get(), opened.st_mode & kModeBits) != 0
            || (flush && !platform::flushToDisk(out.get(), platform::Flushed::File)) || out.close() != 0)
            fail("cannot copy", to.path());
    } catch (...) {
        removeQuietly(to.folder, to.name, to.path());
        throw;
    }
    return Copied::Done;
}

// The source's mode less the umask, now that the folder is filled: the owner's bits that were added
// for the filling go again.
void finishFolder(const FolderChain& copy, mode_t mode)
{
    const int folder = copy.current();
    struct stat made;
    if (fstat(folder, &made) != 0 || fchmod(folder, made.st_mode & (mode | ~S_IRWXU) & kModeBits) != 0)
        fail("cannot copy", copy.path());
}

// The folder the open finds at the source's name, with its status: a folder put there by rename
// since the walk looked is that new one. None when the name is gone.
Descriptor openSourceFolder(const Place& source, struct stat& opened)
{
    walkStep(WalkStep::Reached, source.folder, source.name);
    Descriptor folder(openFolderAt(source.folder, source.name));
    if (!folder.valid() && errno == ENOENT)
        return folder;
    if (!folder.valid() || fstat(folder.get(), &opened) != 0)
        fail("cannot copy", source.path());
    return folder;
}

// Fills the new folder with copies of what the source folder holds, one level at a time. A program
// may be saving into the source: a name gone by the time the walk reaches it is left out.
void copyFolderContent(FolderChain& from, FolderChain& to, Listing top, const struct stat& made)
{
    std::vector<Listing> listings;
    listings.push_back(std::move(top));
    while (!listings.empty()) {
        Listing& listing = listings.back();
        if (listing.done()) {
            finishFolder(to, listing.mode);
            listings.pop_back();
            if (listings.empty())
                return;
            from.leave();
            to.leave();
            continue;
        }
        const std::string& entry = listing.names[listing.next++];
        const Place source{from.current(), entry.c_str(), &from, nullptr};
        const Place target{to.current(), entry.c_str(), &to, nullptr};
        struct stat status;
        if (fstatat(source.folder, source.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            fail("cannot copy", source.path());
        }
        Copied copied = Copied::Done;
        switch (status.st_mode & S_IFMT) {
        case S_IFLNK:
            copied = copyLink(source, target);
            break;
        case S_IFREG:
            copied = copyFile(source, target, false);
            break;
        case S_IFDIR: {
            struct stat opened;
            Descriptor inner = openSourceFolder(source, opened);
            if (!inner.valid()) {
                copied = Copied::SourceGone;
                break;
            }
            // The copy itself, met inside its source through a second path to it: it would never end.
            if (sameIdentity(opened, made))
                fail("cannot copy a folder into itself", source.path(), EINVAL);
            Listing next{namesIn(inner.get(), source), 0, opened.st_mode};
            // Writable by its owner while it is filled, whatever the source's mode; the umask
            // applies, as to any new folder.
            if (mkdirat(target.folder, target.name, (opened.st_mode | S_IRWXU) & kModeBits) != 0) {
                if (errno != EEXIST)
                    fail("cannot copy", target.path());
                copied = Copied::NameTaken;
                break;
            }
            const int innerCopy = openFolderAt(target.folder, target.name, nullptr);
            if (innerCopy < 0)
                fail("cannot copy", target.path());
            from.enter(entry, inner.release());
            to.enter(entry, innerCopy);
            listings.push_back(std::move(next));
            break;
        }
        default:  // pipes, sockets and devices are not copied
            fail("cannot copy", source.path(), ENOTSUP);
        }
        if (copied == Copied::NameTaken)
            fail("cannot copy", target.path(), EEXIST);
    }
}

Copied copyFolder(const Place& source, const OpenFolder& folder, const std::string& name, bool flush)
{
    const fs::path target = folder / name;
    bool made = false;
    try {
        struct stat status;
        Descriptor opened = openSourceFolder(source, status);
        if (!opened.valid())
            return Copied::SourceGone;
        FolderChain from(source.path(), opened.release());
        Listing top{namesIn(from.current(), source), 0, status.st_mode};
        if (mkdirat(folder.descriptor(), name.c_str(), (status.st_mode | S_IRWXU) & kModeBits) != 0) {
            if (errno == EEXIST)
                return Copied::NameTaken;
            fail("cannot copy", target);
        }
        made = true;
        const int copy = openFolderAt(folder.descriptor(), name.c_str(), nullptr);
        if (copy < 0)
            fail("cannot copy", target);
        FolderChain to(target, copy);
        struct stat copyStatus;
        if (fstat(to.current(), &copyStatus) != 0)
            fail("cannot copy", target);
        copyFolderContent(from, to, std::move(top), copyStatus);
        // Its files and folders go to the disk together, with one flush of the file system once all
        // are written: measured, one flush per file cost more, even with their writing started as
        // each was closed and the flushes made from several threads.
        if (flush && !platform::flushFileSystem(to.current()))
            fail("cannot copy", target);
    } catch (...) {
        // The walks' descriptors are closed by now, for the removal to use.
        if (made)
            removeQuietly(folder.descriptor(), name, target);
        throw;
    }
    return Copied::Done;
}

}  // namespace

OpenFolder::OpenFolder(const fs::path& path)
    : path_(path.empty() ? fs::path(".") : path), descriptor_(open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
    if (descriptor_ < 0)
        fail("cannot open folder", path_);
}

OpenFolder::~OpenFolder()
{
    close(descriptor_);
}

bool copyTree(const fs::path& source, const OpenFolder& folder, const std::string& name, bool flush)
{
    struct stat status;
    if (fstatat(AT_FDCWD, source.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        fail("cannot copy", source);
    const fs::path target = folder / name;
    const Place from{AT_FDCWD, source.c_str(), nullptr, &source};
    const Place to{folder.descriptor(), name.c_str(), nullptr, &target};
    Copied copied = Copied::Done;
    switch (status.st_mode & S_IFMT) {
    case S_IFLNK:
        copied = copyLink(from, to);
        break;
    case S_IFREG:
        copied = copyFile(from, to, flush);
        break;
    case S_IFDIR:
        copied = copyFolder(from, folder, name, flush);
        break;
    default:  // pipes, sockets and devices are not copied
        fail("cannot copy", source, ENOTSUP);
    }
    if (copied == Copied::SourceGone)
        fail("cannot copy", source, ENOENT);
    return copied == Copied::Done;
}

void removeTree(const OpenFolder& folder, const std::string& name)
{
    removeAt(folder.descriptor(), name, folder / name);
}

bool removeTree(const OpenFolder& folder, const std::string& name, const struct stat& item)
{
    return removeAt(folder.descriptor(), name, folder / name, &item);
}

void observeSourceWalk(std::function<void(WalkStep step, int folder, const char* name)> observer)
{
    sourceWalkObserver() = std::move(observer);
}

}  // namespace file

#include "ItemTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace file {
namespace {

namespace fs = std::filesystem;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kModeBits = 07777;
constexpr size_t kCopyChunk = size_t{1} << 30;
constexpr size_t kBufferSize = size_t{1} << 17;

[[noreturn]] void fail(const char* what, const fs::path& path, int error = errno)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A descriptor that is closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // Closes it now: a late write error shows here.
    int close()
    {
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result;
    }

private:
    int descriptor_;
};

// The names in the open folder, read before anything in it changes.
std::vector<std::string> namesIn(const Descriptor& folder, const fs::path& path)
{
    DIR* listing = fdopendir(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        fail("cannot list", path);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    closedir(listing);
    if (error)
        fail("cannot list", path, error);
    return names;
}

void removeAt(int folder, const std::string& name, const fs::path& path)
{
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        fail("cannot remove", path);
    }
    if (!S_ISDIR(status.st_mode)) {
        if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
            fail("cannot remove", path);
        return;
    }
    // Only a folder its owner may write in can be emptied. Another user's folder keeps its mode: the
    // removal below then says why it fails.
    if ((status.st_mode & S_IRWXU) != S_IRWXU)
        fchmodat(folder, name.c_str(), (status.st_mode | S_IRWXU) & kModeBits, AT_SYMLINK_NOFOLLOW);
    const Descriptor inner(openat(folder, name.c_str(), kOpenFolder));
    if (!inner.valid())
        fail("cannot remove", path);
    for (const std::string& entry : namesIn(inner, path))
        removeAt(inner.get(), entry, path / entry);
    if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        fail("cannot remove", path);
}

// What a failed copy made goes again; the failure that matters is the copy's.
void removeQuietly(int folder, const std::string& name, const fs::path& path)
{
    try {
        removeAt(folder, name, path);
    } catch (const fs::filesystem_error&) {
    }
}

void writeAll(int out, const char* bytes, size_t size, const fs::path& target)
{
    while (size > 0) {
        const ssize_t written = write(out, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", target);
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

// The kernel copies within one file system (sharing blocks where it can); other pairs of files,
// and files that report no size, are copied by reading and writing.
void copyContent(int in, int out, const fs::path& source, const fs::path& target)
{
    bool copied = false;
    for (;;) {
        const ssize_t count = copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
        if (count > 0) {
            copied = true;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (copied) {
            if (count == 0)
                return;
            fail("cannot copy", source);
        }
        break;
    }
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t count = read(in, buffer.data(), buffer.size());
        if (count == 0)
            return;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read", source);
        }
        writeAll(out, buffer.data(), static_cast<size_t>(count), target);
    }
}

bool copyAt(int sourceFolder, const char* sourceName, const fs::path& source, int folder, const std::string& name,
            const fs::path& target);

bool copyLink(int sourceFolder, const char* sourceName, const fs::path& source, int folder, const std::string& name)
{
    std::vector<char> content(256);
    for (;;) {
        const ssize_t length = readlinkat(sourceFolder, sourceName, content.data(), content.size());
        if (length < 0)
            fail("cannot copy", source);
        if (static_cast<size_t>(length) < content.size()) {
            content.resize(static_cast<size_t>(length));
            break;
        }
        content.resize(content.size() * 2);
    }
    content.push_back('\0');
    if (symlinkat(content.data(), folder, name.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    fail("cannot copy", source);
}

bool copyFile(int sourceFolder, const char* sourceName, const fs::path& source, mode_t mode, int folder,
              const std::string& name, const fs::path& target)
{
    const Descriptor in(openat(sourceFolder, sourceName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        fail("cannot copy", source);
    Descriptor out(
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!out.valid()) {
        if (errno == EEXIST)
            return false;
        fail("cannot copy", target);
    }
    try {
        copyContent(in.get(), out.get(), source, target);
        if (fchmod(out.get(), mode & kModeBits) != 0 || out.close() != 0)
            fail("cannot copy", target);
    } catch (...) {
        removeQuietly(folder, name, target);
        throw;
    }
    return true;
}

bool copyFolder(int sourceFolder, const char* sourceName, const fs::path& source, mode_t mode, int folder,
                const std::string& name, const fs::path& target)
{
    const Descriptor from(openat(sourceFolder, sourceName, kOpenFolder));
    if (!from.valid())
        fail("cannot copy", source);
    const std::vector<std::string> names = namesIn(from, source);
    // Writable by its owner while it is filled, whatever the source's mode; the umask applies, as to
    // any new folder.
    if (mkdirat(folder, name.c_str(), (mode | S_IRWXU) & kModeBits) != 0) {
        if (errno == EEXIST)
            return false;
        fail("cannot copy", target);
    }
    try {
        const Descriptor to(openat(folder, name.c_str(), kOpenFolder));
        if (!to.valid())
            fail("cannot copy", target);
        for (const std::string& entry : names)
            if (!copyAt(from.get(), entry.c_str(), source / entry, to.get(), entry, target / entry))
                fail("cannot copy", target / entry, EEXIST);
        // The source's mode less the umask: the owner's bits that were added for the filling go again.
        struct stat made;
        if (fstat(to.get(), &made) != 0 || fchmod(to.get(), made.st_mode & (mode | ~S_IRWXU) & kModeBits) != 0)
            fail("cannot copy", target);
    } catch (...) {
        removeQuietly(folder, name, target);
        throw;
    }
    return true;
}

// The item of the source folder, of whatever kind, as the name in the folder.
bool copyAt(int sourceFolder, const char* sourceName, const fs::path& source, int folder, const std::string& name,
            const fs::path& target)
{
    struct stat status;
    if (fstatat(sourceFolder, sourceName, &status, AT_SYMLINK_NOFOLLOW) != 0)
        fail("cannot copy", source);
    switch (status.st_mode & S_IFMT) {
    case S_IFLNK:
        return copyLink(sourceFolder, sourceName, source, folder, name);
    case S_IFREG:
        return copyFile(sourceFolder, sourceName, source, status.st_mode, folder, name, target);
    case S_IFDIR:
        return copyFolder(sourceFolder, sourceName, source, status.st_mode, folder, name, target);
    default:  // pipes, sockets and devices are not copied
        fail("cannot copy", source, ENOTSUP);
    }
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

bool copyTree(const fs::path& source, const OpenFolder& folder, const std::string& name)
{
    return copyAt(AT_FDCWD, source.c_str(), source, folder.descriptor(), name, folder / name);
}

void removeTree(const OpenFolder& folder, const std::string& name)
{
    removeAt(folder.descriptor(), name, folder / name);
}

}  // namespace file

#include "ZipFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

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

// A file by its device and inode, as the folder walk meets it.
struct FileId {
    dev_t device;
    ino_t inode;
};

std::vector<std::string> sortedNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

class FolderWriter {
public:
    // skipped: the files that are not packed where the walk meets them.
    FolderWriter(archive* out, std::vector<FileId> skipped) : out_(out), skipped_(std::move(skipped)) {}

    // Writes the entries below path; written counts them. False on the first failure.
    bool addFolder(const std::string& path, const std::string& name, size_t& written)
    {
        // An unreadable folder fails the archive rather than leaving it silently incomplete.
        if (access(path.c_str(), R_OK | X_OK) != 0)
            return false;
        for (const std::string& child : sortedNames(path)) {
            const std::string childPath = path + "/" + child;
            const std::string childName = name + "/" + child;
            struct stat st {};
            if (lstat(childPath.c_str(), &st) != 0)
                return false;
            if (isSkipped(st))
                continue;
            bool ok = true;
            if (S_ISDIR(st.st_mode)) {
                size_t below = 0;
                ok = addFolder(childPath, childName, below) && (below > 0 || addHeaderOnly(st, childName + "/"));
            } else if (S_ISREG(st.st_mode)) {
                ok = addFile(childPath, childName);
            } else if (S_ISLNK(st.st_mode)) {
                ok = addLink(childPath, st, childName);
            } else {
                continue;  // FIFOs, sockets and devices have no content to pack
            }
            if (!ok)
                return false;
            ++written;
        }
        return true;
    }

    bool addHeaderOnly(const struct stat& st, const std::string& name, const char* linkTarget = nullptr)
    {
        EntryPtr entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &st);
        archive_entry_set_pathname(entry.get(), name.c_str());
        if (linkTarget)
            archive_entry_set_symlink(entry.get(), linkTarget);
        return archive_write_header(out_, entry.get()) == ARCHIVE_OK && archive_write_finish_entry(out_) == ARCHIVE_OK;
    }

private:
    bool isSkipped(const struct stat& st) const
    {
        return std::any_of(skipped_.begin(), skipped_.end(),
                           [&](const FileId& id) { return id.device == st.st_dev && id.inode == st.st_ino; });
    }

    bool addLink(const std::string& path, const struct stat& st, const std::string& name)
    {
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size())
            return false;
        target[static_cast<size_t>(length)] = '\0';
        return addHeaderOnly(st, name, target.data());
    }

    bool addFile(const std::string& path, const std::string& name)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = addOpenFile(fd, name);
        return close(fd) == 0 && ok;
    }

    bool addOpenFile(int fd, const std::string& name)
    {
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        EntryPtr entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &st);
        archive_entry_set_pathname(entry.get(), name.c_str());
        if (archive_write_header(out_, entry.get()) != ARCHIVE_OK)
            return false;
        off_t total = 0;
        for (;;) {
            const ssize_t got = read(fd, buffer_.data(), buffer_.size());
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (archive_write_data(out_, buffer_.data(), static_cast<size_t>(got)) != got)
                return false;
            total += got;
        }
        // A file that changed size while it was read would be stored wrong.
        return total == st.st_size && archive_write_finish_entry(out_) == ARCHIVE_OK;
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

bool zipFolder(const std::string& archivePath, const std::string& folderPath,
               const std::optional<std::string>& password)
{
    Utf8Locale locale;
    struct stat folder {};
    if (stat(folderPath.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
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
        size_t written = 0;
        if (!writer.addFolder(folderPath, name, written))
            return false;
        if (written == 0 && !writer.addHeaderOnly(folder, name + "/"))
            return false;
        if (archive_write_close(out.get()) != ARCHIVE_OK)
            return false;
    }
    return staged.close() && staged.rename(*place);
}

}  // namespace ziparchive

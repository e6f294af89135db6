#include "ZipFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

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
    FolderWriter(archive* out, const struct stat& archiveFile) : out_(out), archiveFile_(archiveFile) {}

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
            if (st.st_dev == archiveFile_.st_dev && st.st_ino == archiveFile_.st_ino)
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
    struct stat archiveFile_;
    std::vector<char> buffer_ = std::vector<char>(kBlockSize);
};

// The folder's own name, also for a path given with a trailing slash.
std::string folderName(const std::string& folderPath)
{
    std::filesystem::path path = std::filesystem::path(folderPath).lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    return path.filename().string();
}

}  // namespace

bool zipFolder(const std::string& archivePath, const std::string& folderPath,
               const std::optional<std::string>& password)
{
    Utf8Locale locale;
    struct stat folder {};
    if (stat(folderPath.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;

    std::unique_ptr<archive, ArchiveFree> out(archive_write_new());
    if (archive_write_set_format_zip(out.get()) != ARCHIVE_OK
        || archive_write_zip_set_compression_deflate(out.get()) != ARCHIVE_OK)
        return false;
    if (password) {
        if (archive_write_set_options(out.get(), "zip:encryption=aes256") != ARCHIVE_OK
            || archive_write_set_passphrase(out.get(), password->c_str()) != ARCHIVE_OK)
            return false;
    }
    if (archive_write_open_filename(out.get(), archivePath.c_str()) != ARCHIVE_OK)
        return false;
    struct stat archiveFile {};
    if (stat(archivePath.c_str(), &archiveFile) != 0)
        return false;

    FolderWriter writer(out.get(), archiveFile);
    const std::string name = folderName(folderPath);
    size_t written = 0;
    if (!writer.addFolder(folderPath, name, written))
        return false;
    if (written == 0 && !writer.addHeaderOnly(folder, name + "/"))
        return false;
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

}  // namespace ziparchive

// A new file written beside the place it is meant for, which takes that place only once it is
// complete: a failure part-way never costs what is there already.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace ziparchive {

class StagedFile {
public:
    // Creates a new file in folder under a hidden name of fixed length (prefix and six random
    // characters), with mode as open(2) gives it (less the umask). Check ok(); errno tells why not.
    StagedFile(const std::filesystem::path& folder, const std::string& prefix, mode_t mode);
    // The same in the folder open as folderFd, reached through a duplicate of it and never again by
    // a path that another program could change meanwhile.
    StagedFile(int folderFd, const std::string& prefix, mode_t mode);
    // Closes the file and removes it unless it took its place.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The folder it was made in (the descriptor form).
    int folder() const { return folderFd_; }

    // Closes the file; false, with errno, when what was written may not have reached it.
    bool close();
    // Renames the closed file over place; false, with errno, when that fails.
    bool rename(const std::filesystem::path& place);
    // Renames the closed file over name in its folder (the descriptor form); false, with errno.
    bool renameInFolder(const std::string& name);

private:
    std::string path_;
    int fd_ = -1;
    int folderFd_ = -1;
    std::string name_;
    bool placed_ = false;
};

}  // namespace ziparchive

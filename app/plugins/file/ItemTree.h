// An item on disk with its whole content: a file, a link (never followed) or a folder with
// everything in it. Copied and removed relative to open folders, so that no link met on the way is
// followed. Trees of any depth take memory in proportion to their depth and a fixed number of
// descriptors. Failures throw std::filesystem::filesystem_error.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "FolderChain.h"

namespace file {

// An open folder, for the operations relative to it.
class OpenFolder {
public:
    explicit OpenFolder(const std::filesystem::path& path);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int descriptor() const { return descriptor_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    int descriptor_;
};

// Copies the item at the source to the name in the folder, as cp -R does: each folder is made
// writable by its owner, filled, then given its source's mode less the umask; a file takes its
// source's mode, and holes in it stay holes. With flush, every file and folder of the copy is on
// disk before it answers: a file by itself, a folder's content by one flush of its file system once
// all of it is written (other programs' data too). A source folder met again inside the copy
// (through a bind mount) fails the copy. Inside a source folder that a program is saving into, a
// name gone by the time the walk reaches it is left out, an item replaced since the listing is
// copied as the walk opens it (with its mode), and a file that grows while it is read is copied as
// it was at its open; an item of another kind by then (a FIFO or a link for a file, a file for a
// folder) or a file that ends before its size at the open fails the copy.
// Answers false, having made nothing, when the name is taken; a failed copy removes what it made.
bool copyTree(const std::filesystem::path& source, const OpenFolder& folder, const std::string& name,
              bool flush = false);

// Removes the named item of the folder with everything in it; a folder is made writable by its owner
// before it is emptied, so that read-only folders go too. An item that is not there is no failure.
void removeTree(const OpenFolder& folder, const std::string& name);

// Removes the named item as removeTree does when it is the given item (device and inode), its
// content only through descriptors checked to be its folders'; another item at the name is left as
// it is, and the answer is false. The name itself goes last, by name.
bool removeTree(const OpenFolder& folder, const std::string& name, const struct stat& item);

// Tests only: called with a source item's folder and name at each step of a copy's walk
// (platform::WalkStep), so that a test can change the item in between. An empty function stops it.
void observeSourceWalk(std::function<void(platform::WalkStep step, int folder, const char* name)> observer);

}  // namespace file

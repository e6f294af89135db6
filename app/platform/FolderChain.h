// Walks down a tree of folders by descriptors, following no link, with a fixed number of them open
// whatever its depth. Failures of the chain throw std::filesystem::filesystem_error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HeldFolders.h"

namespace platform {

// The steps of a walk at which a test may change the item it is at: Reached once the walk has looked
// at the item and before it opens it; Opened once a file is open and before its content is read.
enum class WalkStep { Reached, Opened };

// Opens the named folder of the open folder (or AT_FDCWD) for reading, close-on-exec, following no
// link in its last component; when expected is given, it must be that folder (device and inode). The
// descriptor, or -1 with errno: EINVAL for another folder than the one expected.
int openFolderAt(int folder, const char* name, const struct stat* expected = nullptr);

// The folders of a walk from its top folder down to the one it is in, by name, held as HeldFolders
// holds them: a walk of any depth holds a fixed number of descriptors.
class FolderChain {
public:
    // Takes the open top folder, whose path is for messages.
    FolderChain(std::filesystem::path top, int descriptor);

    // The folder the walk is in, open.
    int current() const { return held_.current(); }
    // Goes down into the named folder of the current one, taking its open descriptor.
    void enter(const std::string& name, int descriptor);
    // Goes back up to the folder that holds the current one.
    void leave();
    // Closes the folders held between the top and the current one, for a walk short of descriptors;
    // false when there were none.
    bool shed() { return held_.shed(); }
    // The path of the current folder, or of a name in it, for messages.
    std::filesystem::path path() const;
    std::filesystem::path pathOf(const std::string& name) const { return path() / name; }

private:
    std::filesystem::path top_;
    std::vector<std::string> names_;  // of the folders below the top
    HeldFolders held_;
};

}  // namespace platform

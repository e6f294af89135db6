// The folders of a walk down a tree by descriptors, with a fixed number of them open whatever its
// depth. Failures answer false, with errno.
#pragma once

#include <sys/types.h>

#include <vector>

#include "Descriptor.h"

namespace platform {

// The folders from a walk's top folder down to the one it is in. Only the top folder and the deepest
// kHeld below it stay open; one let go on the way down is reopened from its child by ".." on the way
// back up, with the flags the walk opens its folders with, and must be the same folder (device and
// inode).
class HeldFolders {
public:
    static constexpr size_t kHeld = 16;

    // Takes the open top folder; flags are those of the open calls that reopen a folder let go.
    HeldFolders(Descriptor top, int flags);

    // The top folder; the folder the walk is in; how many folders below the top that one is.
    int top() const { return levels_.front().folder.get(); }
    int current() const { return levels_.back().folder.get(); }
    size_t depth() const { return levels_.size() - 1; }

    // Goes down into the folder open as next. False, with errno, when the identity of the folder that
    // is let go for it cannot be read (it then stays open).
    bool enter(Descriptor next);
    // Goes back up to the folder that holds this one. False, with errno: ENOENT when the folder
    // reopened is no longer the one left (it moved while the walk was below it).
    bool up();
    // Lets go of the folders held between the top and the current one, for a walk short of
    // descriptors; false when there were none.
    bool shed();
    // Goes back up to the top folder at once.
    void toTop();

private:
    struct Level {
        Descriptor folder;  // closed for a level above the held ones
        dev_t device = 0;   // the identity, noted when the descriptor is closed
        ino_t inode = 0;
    };
    // Notes the identity of the lowest held level and closes it; false, with errno, when it cannot.
    bool letGo();

    int flags_;
    std::vector<Level> levels_;
    size_t lowestHeld_ = 1;  // the levels from this one down are open (the top always is)
};

}  // namespace platform

/*
 * Treats the walk as a stack of levels: level 0 is the top and stays open, levels from 1 to just
 * below lowestHeld_ are closed with their identity noted, and the rest are open. Going down closes
 * at most one level, and going up reopens a closed one only when the walk arrives there.
 */
#include "HeldFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace platform {

HeldFolders::HeldFolders(Descriptor top, int flags) : flags_(flags)
{
    levels_.push_back({std::move(top)});
}

bool HeldFolders::enter(Descriptor next)
{
    levels_.push_back({std::move(next)});
    // The 16th folder below the top gives 17 - 1 = 16 and nothing closes; the 17th gives 18 - 1 =
    // 17, so level 1 is closed and lowestHeld_ becomes 2.
    return levels_.size() - lowestHeld_ <= kHeld || letGo();
}

bool HeldFolders::letGo()
{
    Level& level = levels_[lowestHeld_];
    struct stat status {};
    if (fstat(level.folder.get(), &status) != 0)
        return false;
    level.device = status.st_dev;
    level.inode = status.st_ino;
    level.folder = Descriptor();
    ++lowestHeld_;
    return true;
}

bool HeldFolders::shed()
{
    // The caller's errno tells why it sheds; a folder that cannot be let go just stays open.
    const int error = errno;
    bool shed = false;
    while (lowestHeld_ + 1 < levels_.size() && letGo())
        shed = true;
    errno = error;
    return shed;
}

bool HeldFolders::up()
{
    // The child stays open until the end, since its ".." is the way to a closed parent. Not for
    // use at the top, which has no level above it.
    const Descriptor child = std::move(levels_.back().folder);
    levels_.pop_back();
    Level& folder = levels_.back();
    if (folder.folder.valid())
        return true;
    Descriptor reopened(openat(child.get(), "..", flags_));
    struct stat status {};
    if (!reopened.valid() || fstat(reopened.get(), &status) != 0)
        return false;
    if (status.st_dev != folder.device || status.st_ino != folder.inode) {
        errno = ENOENT;  // it moved while the walk was below it
        return false;
    }
    folder.folder = std::move(reopened);
    lowestHeld_ = levels_.size() - 1;
    return true;
}

void HeldFolders::toTop()
{
    levels_.resize(1);
    lowestHeld_ = 1;
}

}  // namespace platform

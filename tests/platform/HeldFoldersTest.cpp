// The folders a walk down a tree holds: a fixed number open whatever the depth, and the ones let go
// reopened on the way back up with the walk's own open flags, as the very folders left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HeldFolders.h"

namespace {

namespace fs = std::filesystem;
using platform::Descriptor;
using platform::HeldFolders;

constexpr int kReading = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kPassing = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Walk : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/held-folders.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        top_ = pattern;
    }
    void TearDown() override { fs::remove_all(top_); }

    // The folders top/d, top/d/d, ... depth deep; the path of each level, the top's first.
    std::vector<fs::path> makeTree(int depth) const
    {
        std::vector<fs::path> levels{top_};
        for (int level = 0; level < depth; ++level)
            levels.push_back(levels.back() / "d");
        fs::create_directories(levels.back());
        return levels;
    }

    // The walk's folders, taken down to the bottom of the tree.
    static void goDown(HeldFolders& held, int flags, size_t depth)
    {
        for (size_t level = 0; level < depth; ++level)
            ASSERT_TRUE(held.enter(Descriptor(openat(held.current(), "d", flags)))) << level;
    }

    fs::path top_;
};

size_t openDescriptors()
{
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

bool sameFolder(int descriptor, const fs::path& path)
{
    struct stat opened {
    }, named{};
    return fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

// Down 40 levels and back up, with the flags of a walk that reads its folders and of one that only
// passes through them; shed on the way; and straight back to the top.
TEST_F(Walk, HoldsTheTopAndTheDeepestFoldersAndReopensTheOthersWithItsFlags)
{
    constexpr size_t kDepth = 40;
    const std::vector<fs::path> levels = makeTree(kDepth);
    for (const int flags : {kReading, kPassing}) {
        SCOPED_TRACE(flags == kPassing ? "O_PATH" : "O_RDONLY");
        const size_t before = openDescriptors();
        HeldFolders held(Descriptor(open(top_.c_str(), flags)), flags);
        goDown(held, flags, kDepth);
        EXPECT_EQ(held.depth(), kDepth);
        EXPECT_EQ(openDescriptors(), before + 1 + HeldFolders::kHeld);
        for (size_t level = kDepth; level-- > 0;) {
            ASSERT_TRUE(held.up()) << level;
            ASSERT_TRUE(sameFolder(held.current(), levels[level])) << level;
            EXPECT_EQ(fcntl(held.current(), F_GETFL) & O_PATH, flags & O_PATH) << level;
        }
        EXPECT_EQ(held.current(), held.top());
        EXPECT_EQ(openDescriptors(), before + 1);

        // Short of descriptors: all but the top and the current folder go, and the caller's errno stays.
        goDown(held, flags, 10);
        errno = EMFILE;
        EXPECT_TRUE(held.shed());
        EXPECT_EQ(errno, EMFILE);
        EXPECT_EQ(openDescriptors(), before + 2);
        EXPECT_FALSE(held.shed());
        goDown(held, flags, 5);
        for (size_t level = 15; level-- > 0;) {
            ASSERT_TRUE(held.up()) << level;
            ASSERT_TRUE(sameFolder(held.current(), levels[level])) << level;
        }

        goDown(held, flags, 30);
        held.toTop();
        EXPECT_EQ(held.depth(), 0u);
        EXPECT_TRUE(sameFolder(held.current(), top_));
        EXPECT_EQ(openDescriptors(), before + 1);
    }
}

// A folder let go is found again by identity, not by name: renamed in place it is still the one
// climbed into; the folder below it moved elsewhere leads to another one, which the walk refuses.
TEST_F(Walk, AFolderLetGoIsClimbedIntoOnlyWhenItIsTheOneLeft)
{
    constexpr size_t kDepth = 20;
    const std::vector<fs::path> levels = makeTree(kDepth);
    HeldFolders renamed(Descriptor(open(top_.c_str(), kPassing)), kPassing);
    goDown(renamed, kPassing, kDepth);
    fs::rename(levels[2], levels[1] / "renamed");
    for (size_t level = kDepth; level-- > 0;)
        ASSERT_TRUE(renamed.up()) << level;
    EXPECT_EQ(renamed.current(), renamed.top());

    HeldFolders moved(Descriptor(open(top_.c_str(), kPassing)), kPassing);
    ASSERT_TRUE(moved.enter(Descriptor(openat(moved.top(), "d", kPassing))));
    ASSERT_TRUE(moved.enter(Descriptor(openat(moved.current(), "renamed", kPassing))));
    goDown(moved, kPassing, kDepth - 2);
    // Levels 1 to 4 are let go; level 5 and the ones below it are held.
    fs::rename(levels[1] / "renamed" / "d" / "d" / "d", top_ / "moved");
    for (size_t level = kDepth; level-- > 5;)
        ASSERT_TRUE(moved.up()) << level;
    errno = 0;
    EXPECT_FALSE(moved.up());
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace

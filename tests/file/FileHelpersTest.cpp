// The pieces under the file actions: name comparison, the log's list form, path components, and
// copies with links, replacement and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "Durability.h"
#include "FileCopying.h"
#include "FolderContents.h"
#include "ItemTree.h"
#include "LogText.h"
#include "NameComparison.h"
#include "PathComponents.h"
#include "RecordingLog.h"
#include "TemporaryHome.h"
#include "ZipTestSupport.h"

namespace {

namespace fs = std::filesystem;

struct NameCase {
    const char* a;
    const char* b;
    bool same;
};

const NameCase kNameCases[] = {
    {"a.txt", "a.txt", true},
    {"a.txt", "A.txt", false},                  // letter case counts
    {"caf\u00e9.txt", "cafe\u0301.txt", true},  // composed and decomposed
    {"\u212b", "\u00c5", true},                 // Angstrom sign and A with ring: one canonical form
    {"\ufb01le", "file", false},                // a compatibility form is another name
    {"\xff.txt", "\xff.txt", true},             // not UTF-8: by bytes
    {"\xff.txt", "\xfe.txt", false},
    {"caf\xc3", "caf\xc3\xa9", false},
};

TEST(SameFileName, ComparesCanonicalFormsWithCase)
{
    for (const NameCase& c : kNameCases) {
        EXPECT_EQ(file::sameFileName(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(file::sameFileName(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST(ListDescription, IsOneLine)
{
    EXPECT_EQ(file::listDescription({}), "()");
    EXPECT_EQ(file::listDescription({"a.txt", "b.txt"}), R"(("a.txt", "b.txt"))");
    EXPECT_EQ(file::listDescription({"say \"hi\"\\"}), R"(("say \"hi\"\\"))");
}

TEST(PathComponents, TakeTheLastComponentAndJoin)
{
    EXPECT_EQ(file::lastPathComponent("/a/b.txt"), "b.txt");
    EXPECT_EQ(file::lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(file::lastPathComponent("file:///a/my%20b.txt"), "my%20b.txt");
    EXPECT_EQ(file::lastPathComponent("/"), "/");
    EXPECT_EQ(file::lastPathComponent("b"), "b");
    EXPECT_EQ(file::appendingPathComponent("/a/", "b"), "/a/b");
    EXPECT_EQ(file::appendingPathComponent("/", "b"), "/b");
    EXPECT_EQ(file::folderUrl("/a b"), "file:///a%20b/");
    EXPECT_EQ(file::folderUrl("/a/"), "file:///a/");
}

class Copying : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testhome::root() / "copying";
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "source/deep");
        std::ofstream(folder_ / "source/deep/file.txt") << "new";
        fs::create_symlink("deep/file.txt", folder_ / "source/link");
        fs::create_symlink("/nowhere", folder_ / "source/dangling");
        fs::create_directories(folder_ / "target");
        std::ofstream(folder_ / "target/old.txt") << "old";
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string content(const fs::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The names in the test's folder: no copy or set-aside item may be left beside a target.
    std::vector<std::string> names() const { return filetest::sortedNames(folder_); }

    fs::path folder_;
};

// What a copy answered: "ok", or the error's code and text.
std::string outcome(const std::function<void()>& copy)
{
    try {
        copy();
        return "ok";
    } catch (const fs::filesystem_error& error) {
        return "error " + std::to_string(error.code().value()) + ": " + error.what();
    }
}

TEST_F(Copying, CopiesLinksAsLinks)
{
    file::copyItem((folder_ / "source").string(), (folder_ / "copy").string(), file::ExistingTarget::Keep);
    EXPECT_EQ(content(folder_ / "copy/deep/file.txt"), "new");
    ASSERT_TRUE(fs::is_symlink(folder_ / "copy/link"));
    EXPECT_EQ(fs::read_symlink(folder_ / "copy/link"), "deep/file.txt");
    ASSERT_TRUE(fs::is_symlink(folder_ / "copy/dangling"));
    EXPECT_EQ(fs::read_symlink(folder_ / "copy/dangling"), "/nowhere");

    // A link chosen itself is copied as the link.
    file::copyItem((folder_ / "source/link").string(), (folder_ / "link-copy").string(), file::ExistingTarget::Keep);
    EXPECT_TRUE(fs::is_symlink(folder_ / "link-copy"));
}

TEST_F(Copying, ReplacesAnExistingItemOrKeepsIt)
{
    EXPECT_THROW(
        file::copyItem((folder_ / "source").string(), (folder_ / "target").string(), file::ExistingTarget::Keep),
        fs::filesystem_error);
    EXPECT_EQ(content(folder_ / "target/old.txt"), "old");

    file::copyItem((folder_ / "source").string(), (folder_ / "target/").string(), file::ExistingTarget::Replace);
    EXPECT_FALSE(fs::exists(folder_ / "target/old.txt"));
    EXPECT_EQ(content(folder_ / "target/deep/file.txt"), "new");
    // Nothing is left beside the target.
    size_t items = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
        items += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(items, 0u);
}

TEST_F(Copying, ReplacesAFileByAFolderAndAFolderByAFile)
{
    file::copyItem((folder_ / "source/deep/file.txt").string(), (folder_ / "target").string(),
                   file::ExistingTarget::Replace);
    EXPECT_EQ(content(folder_ / "target"), "new");
    file::copyItem((folder_ / "source").string(), (folder_ / "target").string(), file::ExistingTarget::Replace);
    EXPECT_EQ(content(folder_ / "target/deep/file.txt"), "new");
    file::copyItem((folder_ / "source/link").string(), (folder_ / "target").string(), file::ExistingTarget::Replace);
    EXPECT_TRUE(fs::is_symlink(folder_ / "target"));
}

TEST_F(Copying, AFailedReplacementKeepsTheOldItemAndLeavesNothingBeside)
{
    // A disk that fails the flush of the copy, then a pipe, which cannot be copied: the copy fails
    // after the file before it was copied.
    platform::failFlushes([](platform::Flushed, int) { return EIO; });
    const std::string result = outcome([&] {
        file::copyItem((folder_ / "source").string(), (folder_ / "target").string(), file::ExistingTarget::Replace);
    });
    platform::failFlushes(nullptr);
    EXPECT_EQ(result.rfind("error " + std::to_string(EIO) + ": filesystem error: cannot copy:", 0), 0u) << result;
    EXPECT_EQ(content(folder_ / "target/old.txt"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"source", "target"}));

    ASSERT_EQ(mkfifo((folder_ / "source/deep/pipe").c_str(), 0600), 0);
    EXPECT_THROW(
        file::copyItem((folder_ / "source").string(), (folder_ / "target").string(), file::ExistingTarget::Replace),
        fs::filesystem_error);
    EXPECT_EQ(content(folder_ / "target/old.txt"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"source", "target"}));
}

TEST_F(Copying, AFailedCopyOntoAFreeTargetLeavesNothing)
{
    // The pipe fails the copy after the folders and the file before it were made.
    ASSERT_EQ(mkfifo((folder_ / "source/deep/pipe").c_str(), 0600), 0);
    for (const auto existing : {file::ExistingTarget::Keep, file::ExistingTarget::Replace}) {
        EXPECT_THROW(file::copyItem((folder_ / "source").string(), (folder_ / "copy").string(), existing),
                     fs::filesystem_error);
        EXPECT_EQ(names(), (std::vector<std::string>{"source", "target"}));
    }
}

// An item that appears at a free target while the copy runs is kept: it is put there as the copy
// opens its source.
TEST_F(Copying, AnItemThatAppearsAtAFreeTargetDuringTheCopyStays)
{
    const fs::path source = folder_ / "source/deep/file.txt";
    const fs::path target = folder_ / "appeared.txt";
    file::observeSourceWalk([&](platform::WalkStep step, int, const char*) {
        if (step == platform::WalkStep::Reached)
            std::ofstream(target) << "appeared";
    });
    const std::string result =
        outcome([&] { file::copyItem(source.string(), target.string(), file::ExistingTarget::Keep); });
    file::observeSourceWalk(nullptr);
    EXPECT_EQ(result.rfind("error " + std::to_string(EEXIST) + ": filesystem error: cannot copy:", 0), 0u) << result;
    EXPECT_EQ(content(target), "appeared");
    EXPECT_EQ(names(), (std::vector<std::string>{"appeared.txt", "source", "target"}));
}

// Names of NAME_MAX bytes, each kind replaced by each kind.
TEST_F(Copying, ItemsWithNamesOfTheLongestLengthAreReplaced)
{
    const std::string name(255, 'n');
    const fs::path target = folder_ / name;
    for (const bool oldIsFolder : {false, true})
        for (const char* source : {"source/deep/file.txt", "source"}) {
            fs::remove_all(target);
            if (oldIsFolder)
                fs::create_directory(target);
            else
                std::ofstream(target) << "old";
            file::copyItem((folder_ / source).string(), target.string(), file::ExistingTarget::Replace);
            EXPECT_EQ(content(fs::is_directory(target) ? target / "deep/file.txt" : target), "new") << source;
            EXPECT_EQ(names(), (std::vector<std::string>{name, "source", "target"}));
        }
}

// Created private while they are written, copies end with their sources' modes.
TEST_F(Copying, CopiesTakeTheirSourcesModes)
{
    fs::create_directories(folder_ / "source/read-only");
    std::ofstream(folder_ / "source/read-only/x.txt") << "x";
    fs::permissions(folder_ / "source/deep/file.txt", fs::perms(0640));
    fs::permissions(folder_ / "source/read-only/x.txt", fs::perms(0444));
    fs::permissions(folder_ / "source/read-only", fs::perms(0555));
    fs::permissions(folder_ / "source/deep", fs::perms(0750));
    fs::permissions(folder_ / "source", fs::perms(0751));
    file::copyItem((folder_ / "source").string(), (folder_ / "copy").string(), file::ExistingTarget::Keep);
    file::copyItem((folder_ / "source").string(), (folder_ / "target").string(), file::ExistingTarget::Replace);
    file::copyItem((folder_ / "source/deep/file.txt").string(), (folder_ / "file.txt").string(),
                   file::ExistingTarget::Keep);
    EXPECT_EQ(filetest::modesBelow(folder_ / "copy"), filetest::modesBelow(folder_ / "source"));
    EXPECT_EQ(filetest::modesBelow(folder_ / "target"), filetest::modesBelow(folder_ / "source"));
    EXPECT_EQ(fs::status(folder_ / "file.txt").permissions(), fs::perms(0640));
    for (const char* folder : {"source", "copy", "target"})
        fs::permissions(folder_ / folder / "read-only", fs::perms::owner_write, fs::perm_options::add);
}

// A copied folder is a new folder: the umask takes from its source's mode, as it always did (a file
// keeps its source's mode exactly, as before).
TEST_F(Copying, CopiedFoldersTakeTheUmask)
{
    fs::create_directories(folder_ / "open/inner");
    fs::permissions(folder_ / "open/inner", fs::perms(0777));
    fs::permissions(folder_ / "open", fs::perms(01777));
    const mode_t previous = umask(022);
    file::copyItem((folder_ / "open").string(), (folder_ / "copy").string(), file::ExistingTarget::Keep);
    umask(previous);
    EXPECT_EQ(fs::status(folder_ / "copy").permissions(), fs::perms(01755));
    EXPECT_EQ(fs::status(folder_ / "copy/inner").permissions(), fs::perms(0755));
}

// Within one file system the kernel copies; between two, and for an empty file, the content is
// read and written.
TEST_F(Copying, CopiesWholeContentWithinAndBetweenFileSystems)
{
    std::string large(300 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + (i * 7) % 26);
    std::vector<fs::path> folders{folder_};
    struct stat here;
    struct stat shared;
    if (stat(folder_.c_str(), &here) == 0 && stat("/dev/shm", &shared) == 0 && shared.st_dev != here.st_dev)
        folders.push_back("/dev/shm");
    for (const fs::path& from : folders)
        for (const std::string& text : {large, std::string()}) {
            const fs::path source = from / ("copying-source-" + std::to_string(getpid()));
            std::ofstream(source, std::ios::binary) << text;
            fs::remove(folder_ / "copied");
            file::copyItem(source.string(), (folder_ / "copied").string(), file::ExistingTarget::Keep);
            fs::remove(source);
            EXPECT_EQ(content(folder_ / "copied"), text) << from;
        }
}

TEST_F(Copying, TheSameItemIsLeftAsItIs)
{
    for (const char* target : {"source", "source/", "source/../source"})
        for (const auto existing : {file::ExistingTarget::Keep, file::ExistingTarget::Replace})
            file::copyItem((folder_ / "source").string(), (folder_ / target).string(), existing);
    // Through a link to it, too.
    fs::create_symlink(folder_ / "source/deep/file.txt", folder_ / "alias");
    file::copyItem((folder_ / "alias").string(), (folder_ / "source/deep/file.txt").string(),
                   file::ExistingTarget::Replace);
    EXPECT_EQ(content(folder_ / "source/deep/file.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(folder_ / "source/link"));
}

TEST_F(Copying, AFolderIntoItselfFailsBeforeAnythingIsTouched)
{
    for (const char* target : {"source/deep/copy", "source/inside"}) {
        EXPECT_THROW(
            file::copyItem((folder_ / "source").string(), (folder_ / target).string(), file::ExistingTarget::Replace),
            fs::filesystem_error);
        EXPECT_FALSE(fs::exists(folder_ / target));
    }
    // Over an existing item inside it: that item stays.
    EXPECT_THROW(file::copyItem((folder_ / "source").string(), (folder_ / "source/deep").string(),
                                file::ExistingTarget::Replace),
                 fs::filesystem_error);
    EXPECT_EQ(content(folder_ / "source/deep/file.txt"), "new");
}

TEST_F(Copying, AnItemOverTheFolderThatHoldsItKeepsItsSource)
{
    // The target holds the source: the source is copied before the old target goes.
    file::copyItem((folder_ / "source/deep").string(), (folder_ / "source").string(), file::ExistingTarget::Replace);
    EXPECT_EQ(content(folder_ / "source/file.txt"), "new");
    EXPECT_FALSE(fs::exists(folder_ / "source/link"));
}

// What a piece of work in a child process reported, or how the child ended otherwise.
using testchild::ChildReport;
using testchild::inChild;

// A file that was looked at as a regular file and is a FIFO when it is opened: the copy fails at
// once instead of waiting for a writer that never comes.
TEST_F(Copying, ASourceFileSwappedForAFifoFailsWithoutWaiting)
{
    const fs::path fifo = folder_ / "fifo";
    const ChildReport report = inChild([&] {
        file::observeSourceWalk([&](platform::WalkStep step, int folder, const char* name) {
            struct stat status;
            if (step != platform::WalkStep::Reached || fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(status.st_mode))
                return;
            mkfifo(fifo.c_str(), 0600);
            renameat(AT_FDCWD, fifo.c_str(), folder, name);
        });
        return outcome([&] {
            file::copyItem((folder_ / "source").string(), (folder_ / "copy").string(), file::ExistingTarget::Keep);
        });
    });
    ASSERT_TRUE(report.exited) << "the copy waited on the FIFO (signal " << report.signal << ")";
    EXPECT_EQ(report.text.rfind("error " + std::to_string(EINVAL) + ": filesystem error: cannot copy:", 0), 0u)
        << report.text;
    EXPECT_EQ(names(), (std::vector<std::string>{"source", "target"}));
}

// What a program saving into the folder being copied does to an item while the copy's walk goes
// through it.
struct Saving {
    const char* what;
    const char* item;  // its name in the folder
    platform::WalkStep step;
    std::function<void(const fs::path& folder)> change;
    std::optional<ziptest::Tree> copied;  // none: the copy fails
};

// The folder before the walk.
const ziptest::Tree kUntouched{{"a.txt", "file 644:a"},
                               {"dl", "folder 755"},
                               {"dl/b.txt", "file 644:b"},
                               {"link", "link:a.txt"},
                               {"z.txt", "file 644:z"}};

const Saving kSavings[] = {
    {"a file removed", "a.txt", platform::WalkStep::Reached, [](auto& f) { fs::remove(f / "a.txt"); },
     ziptest::changed(kUntouched, {"a.txt"})},
    {"a folder removed", "dl", platform::WalkStep::Reached, [](auto& f) { fs::remove_all(f / "dl"); },
     ziptest::changed(kUntouched, {"dl", "dl/b.txt"})},
    {"a link removed", "link", platform::WalkStep::Reached, [](auto& f) { fs::remove(f / "link"); },
     ziptest::changed(kUntouched, {"link"})},
    {"a file replaced by rename", "a.txt", platform::WalkStep::Reached,
     [](auto& f) { ziptest::saveByRename(f / "a.txt", "saved", fs::perms(0600)); },
     ziptest::changed(kUntouched, {}, {{"a.txt", "file 600:saved"}})},
    {"a folder replaced by rename", "dl", platform::WalkStep::Reached,
     [](auto& f) {
         std::ofstream((fs::create_directory(f / ".dl.new"), f / ".dl.new/n.txt")) << "n";
         fs::permissions(f / ".dl.new", fs::perms(0700));
         fs::rename(f / "dl", f.parent_path() / "dl-was");
         fs::rename(f / ".dl.new", f / "dl");
     },
     ziptest::changed(kUntouched, {"dl/b.txt"}, {{"dl", "folder 700"}, {"dl/n.txt", "file 644:n"}})},
    // A log written in place: copied as it was when it was opened.
    {"a file grown after its open", "a.txt", platform::WalkStep::Opened,
     [](auto& f) { std::ofstream(f / "a.txt", std::ios::app) << "more"; }, kUntouched},
    {"a file shrunk after its open", "a.txt", platform::WalkStep::Opened,
     [](auto& f) { fs::resize_file(f / "a.txt", 0); }, std::nullopt},
    // Another kind than the one looked at is not copied as it.
    {"a file replaced by a folder", "a.txt", platform::WalkStep::Reached,
     [](auto& f) {
         fs::remove(f / "a.txt");
         fs::create_directory(f / "a.txt");
     },
     std::nullopt},
};

// Items that go, are saved again by rename or grow while their folder is copied do not fail the copy:
// what the walk finds when it opens an item is copied, with that item's mode, and a name gone by
// then is left out. An item that shrinks, or is of another kind by then, still fails it.
TEST_F(Copying, AFolderBeingSavedIntoIsCopiedAsTheWalkFindsIt)
{
    const fs::path saving = folder_ / "saving";
    for (const Saving& c : kSavings) {
        fs::remove_all(saving);
        fs::remove_all(folder_ / "copy");
        std::ofstream((fs::create_directories(saving / "dl"), saving / "dl/b.txt")) << "b";
        std::ofstream(saving / "a.txt") << "a";
        std::ofstream(saving / "z.txt") << "z";
        fs::create_symlink("a.txt", saving / "link");
        fs::permissions(saving / "dl", fs::perms(0755));
        file::observeSourceWalk([&](platform::WalkStep step, int, const char* name) {
            if (step == c.step && std::string(name) == c.item)
                c.change(saving);
        });
        const std::string result =
            outcome([&] { file::copyItem(saving.string(), (folder_ / "copy").string(), file::ExistingTarget::Keep); });
        file::observeSourceWalk(nullptr);
        if (c.copied) {
            EXPECT_EQ(result, "ok") << c.what;
            if (fs::exists(folder_ / "copy")) {
                EXPECT_EQ(ziptest::snapshot(folder_ / "copy"), *c.copied) << c.what;
            }
            fs::remove_all(folder_ / "copy");
        } else {
            EXPECT_NE(result, "ok") << c.what;
        }
        fs::remove_all(folder_ / "dl-was");
        EXPECT_EQ(names(), (std::vector<std::string>{"saving", "source", "target"})) << c.what;
    }
}

// The inodes of the files and folders of an item (links are kept by their folder's flush).
std::set<ino_t> filesAndFolders(const fs::path& item)
{
    std::set<ino_t> inodes;
    const auto add = [&](const fs::path& path) {
        struct stat status;
        if (lstat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
            inodes.insert(status.st_ino);
    };
    add(item);
    if (fs::is_directory(fs::symlink_status(item)))
        for (const auto& entry : fs::recursive_directory_iterator(item))
            add(entry.path());
    return inodes;
}

// Flushes and the rename that puts the copy in place, as the test sees them.
class FlushesAndRename {
public:
    explicit FlushesAndRename(std::string target) : target_(std::move(target))
    {
        platform::observeFlushes([this](platform::Flushed what, int fd) {
            std::set<ino_t>& flushed = renamed ? flushedAfter : flushedBefore;
            // A file system's flush takes all that the item holds now.
            if (what == platform::Flushed::FileSystem) {
                const std::set<ino_t> all = filesAndFolders("/proc/self/fd/" + std::to_string(fd) + "/.");
                flushed.insert(all.begin(), all.end());
                return;
            }
            struct stat status;
            fstat(fd, &status);
            flushed.insert(status.st_ino);
        });
        file::useRenameForTests([this](int from, const char* fromName, int to, const char* toName, unsigned flags) {
            if (toName == target_) {
                char folder[64];
                std::snprintf(folder, sizeof folder, "/proc/self/fd/%d/", from);
                for (ino_t inode : filesAndFolders(fs::path(folder) / fromName))
                    if (flushedBefore.count(inode) == 0)
                        ++unflushedAtRename;
                renamed = true;
            }
            return renameat2(from, fromName, to, toName, flags);
        });
    }
    ~FlushesAndRename()
    {
        platform::observeFlushes(nullptr);
        file::useRenameForTests(nullptr);
    }

    std::set<ino_t> flushedBefore;
    std::set<ino_t> flushedAfter;
    int unflushedAtRename = 0;  // files and folders of the new item not on disk when it took the name
    bool renamed = false;

private:
    std::string target_;
};

struct FlushCase {
    const char* what;
    const char* source;
    bool oldIsFolder;  // else a file holding "old"
    bool oldThere;
    file::ExistingTarget existing;
};

const FlushCase kFlushCases[] = {
    {"folder over folder", "source", true, true, file::ExistingTarget::Replace},
    {"folder over file", "source", false, true, file::ExistingTarget::Replace},
    {"file over folder", "source/deep/file.txt", true, true, file::ExistingTarget::Replace},
    {"file over file", "source/deep/file.txt", false, true, file::ExistingTarget::Replace},
    {"folder to a free name", "source", true, false, file::ExistingTarget::Replace},
    {"file to a free name", "source/deep/file.txt", false, false, file::ExistingTarget::Keep},
};

// What replaces an item is on disk, each file and folder of it, when the rename puts it in place,
// whatever way it was flushed, and the names of the target's folder after it; an item at a free name
// is not flushed.
TEST_F(Copying, AReplacementIsOnDiskBeforeItsRename)
{
    const fs::path target = folder_ / "replaced";
    struct stat folder;
    ASSERT_EQ(stat(folder_.c_str(), &folder), 0);
    for (const FlushCase& c : kFlushCases) {
        fs::remove_all(target);
        if (c.oldThere && c.oldIsFolder)
            std::ofstream((fs::create_directory(target), target / "old.txt")) << "old";
        else if (c.oldThere)
            std::ofstream(target) << "old";
        std::optional<FlushesAndRename> seen(std::in_place, "replaced");
        file::copyItem((folder_ / c.source).string(), target.string(), c.existing);
        const std::set<ino_t> copied = filesAndFolders(target);
        EXPECT_TRUE(seen->renamed) << c.what;
        if (c.oldThere) {
            EXPECT_EQ(seen->unflushedAtRename, 0) << c.what;
            EXPECT_TRUE(
                std::includes(seen->flushedBefore.begin(), seen->flushedBefore.end(), copied.begin(), copied.end()))
                << c.what;
            EXPECT_EQ(seen->flushedAfter, std::set<ino_t>{folder.st_ino}) << c.what;
        } else {
            EXPECT_EQ(seen->flushedBefore, std::set<ino_t>{}) << c.what;
            EXPECT_EQ(seen->flushedAfter, std::set<ino_t>{}) << c.what;
        }
        seen.reset();
        EXPECT_EQ(content(fs::is_directory(target) ? target / "deep/file.txt" : target), "new") << c.what;
    }
}

// The files of a replacing copy are all written before anything is flushed: they go to the disk
// together instead of one flush at a time.
TEST_F(Copying, AReplacingCopyIsWrittenThenFlushedTogether)
{
    for (int i = 0; i < 5; ++i)
        std::ofstream(folder_ / "source" / (i % 2 ? "deep" : "") / ("more-" + std::to_string(i))) << i;
    std::vector<size_t> written;  // the files of the copy at each flush
    platform::observeFlushes([&](platform::Flushed, int) {
        size_t files = 0;
        for (const std::string& name : names())
            if (name.rfind(".tessaly-", 0) == 0)
                for (const auto& entry : fs::recursive_directory_iterator(folder_ / name))
                    files += fs::is_regular_file(entry.symlink_status());
        written.push_back(files);
    });
    file::copyItem((folder_ / "source").string(), (folder_ / "target").string(), file::ExistingTarget::Replace);
    platform::observeFlushes(nullptr);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), 6u);
    EXPECT_EQ(content(folder_ / "target/deep/more-1"), "1");
}

// Renames as the system makes them, but seen by the test: whether the target name was ever empty.
class SeenRenames {
public:
    explicit SeenRenames(std::string target) : target_(std::move(target))
    {
        file::useRenameForTests([this](int from, const char* fromName, int to, const char* toName, unsigned flags) {
            if (refuse && refuse(fromName, toName, flags))
                return -1;
            const int result = renameat2(from, fromName, to, toName, flags);
            const int error = errno;
            struct stat status;
            if (fstatat(to, target_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                targetWasEmpty = true;
            errno = error;
            return result;
        });
    }
    ~SeenRenames() { file::useRenameForTests(nullptr); }

    // Answers true, with errno set, for a rename to refuse.
    std::function<bool(const char* from, const char* to, unsigned flags)> refuse;
    bool targetWasEmpty = false;

private:
    std::string target_;
};

// Replacing a folder, or by a folder, the target name holds the old item or the new one at every
// step; where the file system cannot exchange names, the old item moves aside first as before.
TEST_F(Copying, AReplacedTargetNameAlwaysHoldsAnItem)
{
    for (const bool exchange : {true, false})
        for (const char* source : {"source", "source/deep/file.txt"})
            for (const bool oldIsFolder : {true, false}) {
                if (!oldIsFolder && std::string(source) != "source")
                    continue;  // a file over a file is one rename
                const std::string what = std::string(source) + (oldIsFolder ? " over a folder" : " over a file")
                                         + (exchange ? "" : " without exchange");
                fs::remove_all(folder_ / "target");
                if (oldIsFolder)
                    std::ofstream((fs::create_directory(folder_ / "target"), folder_ / "target/old.txt")) << "old";
                else
                    std::ofstream(folder_ / "target") << "old";
                SeenRenames renames("target");
                if (!exchange)
                    renames.refuse = [](const char*, const char*, unsigned flags) {
                        errno = EINVAL;
                        return (flags & RENAME_EXCHANGE) != 0;
                    };
                file::copyItem((folder_ / source).string(), (folder_ / "target").string(),
                               file::ExistingTarget::Replace);
                EXPECT_EQ(renames.targetWasEmpty, !exchange) << what;
                const fs::path copied =
                    fs::is_directory(folder_ / "target") ? folder_ / "target/deep/file.txt" : folder_ / "target";
                EXPECT_EQ(content(copied), "new") << what;
                EXPECT_EQ(names(), (std::vector<std::string>{"source", "target"})) << what;
            }
}

// Where names cannot be exchanged and neither the new item nor the old one can take the target name
// again, the old item stays under the hidden name it was moved to, which is logged.
TEST_F(Copying, AnOldItemThatCannotBeMovedBackIsLoggedWhereItStays)
{
    RecordingLog log;
    SeenRenames renames("target");
    renames.refuse = [](const char*, const char* to, unsigned flags) {
        errno = (flags & RENAME_EXCHANGE) ? EINVAL : EIO;
        return (flags & RENAME_EXCHANGE) || std::string(to) == "target";
    };
    const std::string result = outcome([&] {
        file::copyItem((folder_ / "source").string(), (folder_ / "target").string(), file::ExistingTarget::Replace);
    });
    EXPECT_EQ(result.rfind("error " + std::to_string(EIO) + ": filesystem error: cannot replace:", 0), 0u) << result;
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    const std::regex stays("could not move back '" + (folder_ / "target").string() + "': the old item stays at '"
                           + folder_.string() + R"(/(\.tessaly-[A-Za-z0-9]{6})': Input/output error)");
    std::smatch aside;
    ASSERT_TRUE(std::regex_match(lines[0], aside, stays)) << lines[0];
    EXPECT_EQ(content(folder_ / aside[1].str() / "old.txt"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{aside[1].str(), "source"}));
}

// In a shared folder, another user moves the old item away from the hidden name it was set aside
// under and puts a folder of theirs there before the replacement removes it: theirs stays, and is
// logged; the replacement succeeds. With names exchanged and in two steps; an old folder and an old
// file (a folder replacing it).
TEST_F(Copying, AReplacementRemovesOnlyTheItemItSetAside)
{
    for (const bool exchange : {true, false})
        for (const bool oldIsFolder : {true, false}) {
            const std::string what =
                std::string(oldIsFolder ? "old folder" : "old file") + (exchange ? "" : " without exchange");
            fs::remove_all(folder_ / "target");
            fs::remove_all(folder_ / "moved");
            if (oldIsFolder)
                std::ofstream((fs::create_directory(folder_ / "target"), folder_ / "target/old.txt")) << "old";
            else
                std::ofstream(folder_ / "target") << "old";
            std::string aside;  // the old item's hidden name
            file::useRenameForTests([&](int from, const char* fromName, int to, const char* toName, unsigned flags) {
                if (!exchange && (flags & RENAME_EXCHANGE)) {
                    errno = EINVAL;
                    return -1;
                }
                const int result = renameat2(from, fromName, to, toName, flags);
                if (result == 0 && (flags & RENAME_EXCHANGE))
                    aside = fromName;
                else if (result == 0 && std::string(fromName) == "target")
                    aside = toName;
                else
                    return result;
                renameat(to, aside.c_str(), AT_FDCWD, (folder_ / "moved").c_str());
                std::ofstream((fs::create_directory(folder_ / aside), folder_ / aside / "theirs.txt")) << "theirs";
                return result;
            });
            RecordingLog log;
            const std::string result = outcome([&] {
                file::copyItem((folder_ / "source").string(), (folder_ / "target").string(),
                               file::ExistingTarget::Replace);
            });
            file::useRenameForTests(nullptr);
            EXPECT_EQ(result, "ok") << what;
            EXPECT_EQ(content(folder_ / "target/deep/file.txt"), "new") << what;
            EXPECT_EQ(content(folder_ / aside / "theirs.txt"), "theirs") << what;
            EXPECT_EQ(content(oldIsFolder ? folder_ / "moved/old.txt" : folder_ / "moved"), "old") << what;
            EXPECT_EQ(log.lines(), (std::vector<std::string>{"left '" + (folder_ / aside).string()
                                                             + "': it is not the item that was set aside"}))
                << what;
            EXPECT_EQ(names(), (std::vector<std::string>{aside, "moved", "source", "target"})) << what;
            fs::remove_all(folder_ / aside);
        }
}

// An old folder holding folders that their owner may not list or not change goes whole: made
// readable by name where it cannot be opened, else writable through its descriptor.
TEST_F(Copying, OldFoldersTheirOwnerMayNotListOrChangeGo)
{
    const fs::path target = folder_ / "target";
    for (const auto& [inner, mode] : {std::pair{"locked", 0}, {"write-only", 0300}, {"read-only", 0555}}) {
        std::ofstream((fs::create_directory(target / inner), target / inner / "x.txt")) << "x";
        fs::permissions(target / inner, fs::perms(mode));
    }
    fs::permissions(target, fs::perms(0500));
    file::copyItem((folder_ / "source").string(), target.string(), file::ExistingTarget::Replace);
    EXPECT_EQ(content(target / "deep/file.txt"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"source", "target"}));
}

// A sparse file's copy has its holes (the one at the end too): no more blocks than its source, the
// same size and bytes; within one file system and between two.
TEST_F(Copying, HolesStayHoles)
{
    constexpr off_t kSize = off_t{32} << 20;
    const std::string data(64 * 1024, 'd');
    std::vector<fs::path> folders{folder_};
    struct stat here;
    struct stat shared;
    if (stat(folder_.c_str(), &here) == 0 && stat("/dev/shm", &shared) == 0 && shared.st_dev != here.st_dev)
        folders.push_back("/dev/shm");
    for (const fs::path& from : folders) {
        const fs::path source = from / ("sparse-source-" + std::to_string(getpid()));
        {
            const int out = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out, 0);
            for (const off_t at : {off_t{4} << 20, off_t{16} << 20})
                ASSERT_EQ(pwrite(out, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
            ASSERT_EQ(ftruncate(out, kSize), 0);
            close(out);
        }
        const fs::path copy = folder_ / "sparse-copy";
        fs::remove(copy);
        file::copyItem(source.string(), copy.string(), file::ExistingTarget::Keep);
        struct stat original;
        struct stat copied;
        ASSERT_EQ(stat(source.c_str(), &original), 0);
        ASSERT_EQ(stat(copy.c_str(), &copied), 0);
        EXPECT_EQ(copied.st_size, kSize) << from;
        EXPECT_LE(copied.st_blocks, original.st_blocks) << from;
        EXPECT_TRUE(content(copy) == content(source)) << from;
        fs::remove(source);
    }
}

// A second path to the source folder (a bind mount) does not hide that the target lies inside it,
// nor does a bind mount inside the source that leads to the target's folder: the copy fails and
// leaves nothing. The mounts are made in a mount namespace of a child process.
TEST_F(Copying, ACopyIntoItselfThroughABindMountFails)
{
    fs::create_directories(folder_ / "view");
    fs::create_directories(folder_ / "outside");
    fs::create_directories(folder_ / "source/mount");
    const ChildReport report = inChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("skip: no mount namespace: ") + strerror(errno);
        if (mount((folder_ / "source").c_str(), (folder_ / "view").c_str(), nullptr, MS_BIND, nullptr) != 0
            || mount((folder_ / "outside").c_str(), (folder_ / "source/mount").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip: no bind mount: ") + strerror(errno);
        // A few descriptors: a copy that recursed into itself ends soon.
        const rlimit few{256, 256};
        setrlimit(RLIMIT_NOFILE, &few);
        std::string text;
        for (const char* target : {"view/deep/copy", "outside/copy"})
            text += outcome([&] {
                        file::copyItem((folder_ / "source").string(), (folder_ / target).string(),
                                       file::ExistingTarget::Replace);
                    })
                    + "\n";
        text += "deep: " + testing::PrintToString(filetest::sortedNames(folder_ / "source/deep")) + "\n";
        text += "outside: " + testing::PrintToString(filetest::sortedNames(folder_ / "outside")) + "\n";
        return text;
    });
    if (report.text.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report.text.substr(6);
    ASSERT_TRUE(report.exited) << report.signal;
    const std::string intoItself =
        "error " + std::to_string(EINVAL) + ": filesystem error: cannot copy a folder into itself";
    std::istringstream lines(report.text);
    std::string line;
    for (const char* what : {"through the bind mount of the source", "through a bind mount inside the source"}) {
        std::getline(lines, line);
        EXPECT_EQ(line.rfind(intoItself, 0), 0u) << what << ": " << line;
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "deep: { \"file.txt\" }");
    std::getline(lines, line);
    EXPECT_EQ(line, "outside: {}");
}

// A tree deeper than the descriptors the process may hold.
void makeDeepTree(const fs::path& top, int depth)
{
    fs::path folder = top;
    for (int level = 0; level < depth; ++level)
        folder /= "d";
    fs::create_directories(folder);
    std::ofstream(folder / "bottom.txt") << "bottom";
}

// With fewer descriptors than the tree has levels, a deep folder is copied, and replaced by a copy
// of itself; a shallow folder replaces a deep one. The old trees are removed completely.
TEST_F(Copying, DeepTreesAreCopiedAndReplacedWithFewDescriptors)
{
    constexpr int kDepth = 300;
    makeDeepTree(folder_ / "deep", kDepth);
    const ChildReport report = inChild([&] {
        const rlimit few{64, 64};
        setrlimit(RLIMIT_NOFILE, &few);
        std::string text;
        for (const auto existing : {file::ExistingTarget::Keep, file::ExistingTarget::Replace})
            text += outcome([&] { file::copyItem((folder_ / "deep").string(), (folder_ / "copy").string(), existing); })
                    + "\n";
        return text;
    });
    ASSERT_TRUE(report.exited) << report.signal;
    EXPECT_EQ(report.text, "ok\nok\n");
    fs::path bottom = folder_ / "copy";
    for (int level = 0; level < kDepth; ++level)
        bottom /= "d";
    EXPECT_EQ(content(bottom / "bottom.txt"), "bottom");
    EXPECT_EQ(names(), (std::vector<std::string>{"copy", "deep", "source", "target"}));

    const ChildReport shallow = inChild([&] {
        const rlimit few{64, 64};
        setrlimit(RLIMIT_NOFILE, &few);
        return outcome([&] {
            file::copyItem((folder_ / "source").string(), (folder_ / "deep").string(), file::ExistingTarget::Replace);
        });
    });
    EXPECT_EQ(shallow.text, "ok");
    EXPECT_EQ(content(folder_ / "deep/deep/file.txt"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"copy", "deep", "source", "target"}));
}

// A copy that runs out of descriptors, wherever that happens, fails with that error and leaves
// nothing.
TEST_F(Copying, RunningOutOfDescriptorsIsTheErrorReported)
{
    makeDeepTree(folder_ / "deep", 40);
    const ChildReport report = inChild([&] {
        // Every descriptor below the limit taken, then one more freed for each try.
        constexpr int kLimit = 100;
        std::vector<int> taken;
        for (int next; (next = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && next < kLimit;)
            taken.push_back(next);
        rlimit few;
        getrlimit(RLIMIT_NOFILE, &few);
        few.rlim_cur = kLimit;
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            return std::string("setrlimit failed");
        std::string text;
        for (int spare = 0; spare < 48 && !taken.empty(); ++spare) {
            close(taken.back());
            taken.pop_back();
            const std::string result = outcome([&] {
                file::copyItem((folder_ / "deep").string(), (folder_ / "target").string(),
                               file::ExistingTarget::Replace);
            });
            if (result != "ok" && result.find("error " + std::to_string(EMFILE) + ":") != 0)
                text += result + "\n";
        }
        return text;
    });
    ASSERT_TRUE(report.exited) << report.signal;
    EXPECT_EQ(report.text, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"deep", "source", "target"}));
}

TEST(NamesInFolder, AFolderThatCannotBeListedHasNone)
{
    EXPECT_TRUE(file::namesInFolder((testhome::root() / "no-such-folder").string()).empty());
    const fs::path folder = testhome::root() / "listed";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "a.txt") << "a";
    std::vector<std::string> names = file::namesInFolder(folder.string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_TRUE(file::namesInFolder((folder / "a.txt").string()).empty());
    fs::remove_all(folder);
}

}  // namespace

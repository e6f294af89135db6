// The pieces under the file actions: name comparison, the log's list form, path components, and
// copies with links, replacement and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "FileCopying.h"
#include "FolderContents.h"
#include "LogText.h"
#include "NameComparison.h"
#include "PathComponents.h"
#include "TemporaryHome.h"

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
    // A pipe cannot be copied: the copy fails after the file before it was copied.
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

// An item that appears at a free target while the copy runs is kept. A lease on the source holds the
// copy at its opening of the source until the item is there.
TEST_F(Copying, AnItemThatAppearsAtAFreeTargetDuringTheCopyStays)
{
    const fs::path source = folder_ / "source/deep/file.txt";
    const fs::path target = folder_ / "appeared.txt";
    const int leased = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(leased, 0);
    // The lease's break is signalled with SIGIO, which would end the process.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, &previous);
    ASSERT_EQ(fcntl(leased, F_SETLEASE, F_WRLCK), 0) << strerror(errno);
    std::thread other([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fcntl(leased, F_GETLEASE) == F_WRLCK && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::ofstream(target) << "appeared";
        fcntl(leased, F_SETLEASE, F_UNLCK);
    });

    EXPECT_THROW(file::copyItem(source.string(), target.string(), file::ExistingTarget::Keep), fs::filesystem_error);

    other.join();
    close(leased);
    sigaction(SIGIO, &previous, nullptr);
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

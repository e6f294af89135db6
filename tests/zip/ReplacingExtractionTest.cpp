// Unpacking over files that are there already: each replacing file is on disk before the rename that
// replaces the old one, whatever way the flush is made; the files of a batch are written first and
// flushed together; the archive's order, the disk's space, the descriptors and a failure bound a batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Dispatch.h"
#include "Durability.h"
#include "Quit.h"
#include "SystemLog.h"
#include "ZipExtraction.h"
#include "ZipTestSupport.h"

namespace {

using namespace ziptest;
using ziptest::link;  // not link(2)

class ReplacingExtraction : public testing::Test {
protected:
    bool extract(const fs::path& archive, const fs::path& destination)
    {
        std::vector<std::string> errors;
        const bool extracted = ziparchive::extractArchive(archive, destination, std::nullopt, errors);
        error.clear();
        for (const std::string& line : errors)
            error += line + "\n";
        return extracted;
    }

    TempFolder temp;
    std::string error;
};

// The hidden files that stage entries, anywhere below the folder.
std::vector<std::string> stagedFiles(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->path().filename().string().rfind(".unzip-", 0) == 0)
            names.push_back(it->path().lexically_relative(root).string());
    return names;
}

// What each flush found: a file's data as it went to disk (or a folder's inode), what the watched
// names below the root held at that moment ("" when nothing), and how many staged files there were.
struct Flush {
    platform::Flushed what = platform::Flushed::File;
    std::string data;
    ino_t inode = 0;
    std::map<std::string, std::string> held;
    size_t staged = 0;
};

class Flushes {
public:
    Flushes(fs::path root, std::vector<std::string> watched) : root_(std::move(root)), watched_(std::move(watched))
    {
        platform::observeFlushes([this](platform::Flushed what, int fd) { record(what, fd); });
    }
    ~Flushes() { stop(); }
    void stop() { platform::observeFlushes(nullptr); }

    // Whether the data was flushed while the name still held what it replaced.
    bool flushedWhile(const std::string& data, const std::string& name, const std::string& held) const
    {
        return std::any_of(seen_.begin(), seen_.end(), [&](const Flush& flush) {
            return flush.what == platform::Flushed::File && flush.data == data && flush.held.at(name) == held;
        });
    }
    bool flushed(const std::string& data) const
    {
        return std::any_of(seen_.begin(), seen_.end(), [&](const Flush& flush) { return flush.data == data; });
    }
    // Whether the folder was flushed once its names held these.
    bool folderFlushedWith(const fs::path& folder, const std::map<std::string, std::string>& held) const
    {
        struct stat status {};
        stat(folder.c_str(), &status);
        return std::any_of(seen_.begin(), seen_.end(), [&](const Flush& flush) {
            return flush.what == platform::Flushed::Folder && flush.inode == status.st_ino
                   && std::all_of(held.begin(), held.end(),
                                  [&](const auto& name) { return flush.held.at(name.first) == name.second; });
        });
    }
    const std::vector<Flush>& seen() const { return seen_; }

private:
    void record(platform::Flushed what, int fd)
    {
        Flush flush;
        flush.what = what;
        struct stat status {};
        fstat(fd, &status);
        flush.inode = status.st_ino;
        if (what == platform::Flushed::File)
            flush.data = readFile("/proc/self/fd/" + std::to_string(fd));
        for (const std::string& name : watched_)
            flush.held[name] = readFile(root_ / name);
        flush.staged = stagedFiles(root_).size();
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(flush));
    }

    fs::path root_;
    std::vector<std::string> watched_;
    std::mutex mutex_;
    std::vector<Flush> seen_;
};

// Files f0.txt … that the archive replaces: "old N" on disk, "new N" in the archive.
std::vector<std::string> replacedFiles(const fs::path& destination, const fs::path& archive, int count, size_t size = 0)
{
    std::vector<std::string> names;
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        writeFile(destination / names.back(), "old " + std::to_string(i) + std::string(size, 'o'));
        entries.push_back(file(names.back(), "new " + std::to_string(i) + std::string(size, 'n')));
    }
    writeArchive(archive, entries);
    return names;
}

// "old N" or "new N" for each of the files, without what fills them up.
std::map<std::string, std::string> contents(const fs::path& folder, const std::vector<std::string>& names)
{
    std::map<std::string, std::string> held;
    for (const std::string& name : names) {
        const std::string content = readFile(folder / name);
        held[name] = content.substr(0, content.find_first_not_of("0123456789", 4));
    }
    return held;
}

std::map<std::string, std::string> expected(const std::vector<std::string>& names, int newOnes)
{
    std::map<std::string, std::string> held;
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
        held[names[i]] = (i < newOnes ? "new " : "old ") + std::to_string(i);
    return held;
}

// At each rename that replaces an item, what it puts there was flushed while the old item was still
// in place, and the folder once its names were in place; a file at a free name is not flushed. A
// later entry of the same name replaces the earlier one only after that one's rename.
TEST_F(ReplacingExtraction, EveryReplacingFileIsOnDiskBeforeItsRename)
{
    const fs::path dest = temp / "dest";
    for (const char* name : {"a.txt", "c.txt", "sub/d.txt"})
        writeFile(dest / name, std::string("old ") + name);
    writeArchive(temp / "a.zip", {file("a.txt", "new a"), file("b.txt", "fresh b"), file("sub/d.txt", "new d"),
                                  file("a.txt", "newer a"), folder("e/", 0755), file("c.txt", "new c")});
    Flushes seen(dest, {"a.txt", "b.txt", "c.txt", "sub/d.txt"});
    const bool extracted = extract(temp / "a.zip", dest);
    seen.stop();

    ASSERT_TRUE(extracted) << error;
    EXPECT_TRUE(seen.flushedWhile("new a", "a.txt", "old a.txt"));
    EXPECT_TRUE(seen.flushedWhile("newer a", "a.txt", "new a"));
    EXPECT_TRUE(seen.flushedWhile("new d", "sub/d.txt", "old sub/d.txt"));
    EXPECT_TRUE(seen.flushedWhile("new c", "c.txt", "old c.txt"));
    EXPECT_FALSE(seen.flushed("fresh b")) << "a file at a free name was flushed";
    EXPECT_TRUE(seen.folderFlushedWith(dest, {{"a.txt", "newer a"}, {"c.txt", "new c"}}));
    EXPECT_TRUE(seen.folderFlushedWith(dest / "sub", {{"sub/d.txt", "new d"}}));
    EXPECT_EQ(snapshot(dest, false), (Tree{{"a.txt", "file:newer a"},
                                           {"b.txt", "file:fresh b"},
                                           {"c.txt", "file:new c"},
                                           {"e", "folder"},
                                           {"sub", "folder"},
                                           {"sub/d.txt", "file:new d"}}));
}

// The files of a batch are all written before the first of them is flushed, and none is renamed
// before then: the flushes find their data on the way to the disk instead of waiting one by one.
TEST_F(ReplacingExtraction, ReplacingFilesAreWrittenThenFlushedTogether)
{
    const fs::path dest = temp / "dest";
    const std::vector<std::string> names = replacedFiles(dest, temp / "a.zip", 10);
    Flushes seen(dest, names);
    const bool extracted = extract(temp / "a.zip", dest);
    seen.stop();

    ASSERT_TRUE(extracted) << error;
    ASSERT_FALSE(seen.seen().empty());
    const Flush& first = seen.seen().front();
    EXPECT_EQ(first.what, platform::Flushed::File);
    EXPECT_EQ(first.staged, names.size());
    EXPECT_EQ(first.held, expected(names, 0));
    EXPECT_EQ(contents(dest, names), expected(names, 10));
}

// A batch ends before an entry that could change where its files go, so that each entry meets the
// tree that the entries before it made, as when they are made one by one. The destination holds a
// link of the user's to a folder, which a file of the archive replaces.
struct Ordered {
    const char* what;
    std::vector<Entry> entries;
    Tree made;
    const char* failure;  // in the errors, when the extraction fails
    const char* link;     // the user's link, and the folder it leads to (from the destination)
    const char* linkTo;
};
void PrintTo(const Ordered& c, std::ostream* out)
{
    *out << c.what;
}

class OrderedEntries : public ReplacingExtraction, public testing::WithParamInterface<Ordered> {};

TEST_P(OrderedEntries, MeetTheTreeTheEntriesBeforeMade)
{
    const Ordered& c = GetParam();
    writeFile(temp / "dest" / "old.txt", "old");
    fs::create_directories((temp / "dest" / c.linkTo).lexically_normal());
    fs::create_symlink(c.linkTo, temp / "dest" / c.link);
    writeArchive(temp / "a.zip", c.entries);
    const bool extracted = extract(temp / "a.zip", temp / "dest");
    EXPECT_EQ(extracted, c.failure == nullptr) << error;
    if (c.failure) {
        EXPECT_NE(error.find(c.failure), std::string::npos) << error;
    }
    EXPECT_EQ(snapshot(temp / "dest", false), c.made);
    EXPECT_EQ(stagedFiles(temp / "dest"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OrderedEntries,
    testing::Values(
        // The folder replaces the file that replaced the link, and the file below it comes into it.
        Ordered{"a_folder_over_the_file_before",
                {file("old.txt", "new"), file("x", "x"), folder("x/", 0755), file("x/y.txt", "y")},
                {{"old.txt", "file:new"}, {"d", "folder"}, {"x", "folder"}, {"x/y.txt", "file:y"}},
                nullptr,
                "x",
                "d"},
        // The file below the one that replaced the link is not written through the link.
        Ordered{"a_file_below_the_file_before",
                {file("old.txt", "new"), file("p", "p"), file("p/q.txt", "q")},
                {{"old.txt", "file:new"}, {"d", "folder"}, {"p", "file:p"}},
                "Not a directory",
                "p",
                "d"},
        // The link is judged by the file that replaced the user's link out, not by that link.
        Ordered{"a_link_to_the_file_before",
                {file("old.txt", "new"), file("t", "t"), link("u", "t")},
                {{"old.txt", "file:new"}, {"t", "file:t"}, {"u", "link:t"}},
                nullptr,
                "t",
                "../outside"}),
    [](const auto& info) { return std::string(info.param.what); });

// Runs the body in a child process whose mount namespace has a file system of 1 MiB of its own at
// dest (as a user who is not root, in a user namespace of its own, mapped to that user); the child's
// report, or "skip: <why>" where the machine has no such namespaces.
testchild::ChildReport inSmallFileSystem(const fs::path& dest, const std::function<std::string()>& body)
{
    fs::create_directories(dest);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return testchild::inChild([&]() -> std::string {
        if (uid != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return std::string("skip: no user namespace: ") + strerror(errno);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        } else if (unshare(CLONE_NEWNS) != 0) {
            return std::string("skip: no mount namespace: ") + strerror(errno);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tessaly-test", dest.c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("skip: no small file system: ") + strerror(errno);
        return body();
    });
}

// Old and new files are on disk together until their batch ends: on a disk with room for one more
// file but not for all, every file is still replaced.
TEST_F(ReplacingExtraction, ANearlyFullDiskTakesOneFileAtATime)
{
    const fs::path dest = temp / "small";
    const testchild::ChildReport report = inSmallFileSystem(dest, [&]() -> std::string {
        // Six files of 120 KiB in a file system of 1 MiB: one more fits, not six.
        const std::vector<std::string> names = replacedFiles(dest, temp / "a.zip", 6, 120 * 1024);
        std::string text = extract(temp / "a.zip", dest) ? "extracted\n" : "failed: " + error;
        for (const auto& [name, held] : contents(dest, names))
            text += name + ": " + held + "\n";
        return text;
    });
    if (report.text.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report.text.substr(6);
    ASSERT_TRUE(report.exited) << report.signal;
    EXPECT_EQ(report.text,
              "extracted\nf0.txt: new 0\nf1.txt: new 1\nf2.txt: new 2\nf3.txt: new 3\nf4.txt: new 4\nf5.txt: new 5\n");
}

// Files at free names written while a batch waits take the free space its bound was set from: they
// count toward it, so that the disk does not fill where one file at a time fits. 100 KiB replaced,
// then ten new files of 40 KiB, with about 460 KiB free.
TEST_F(ReplacingExtraction, FilesAtFreeNamesBesideABatchCountTowardItsSpace)
{
    const fs::path dest = temp / "small";
    std::vector<Entry> entries{file("f0", std::string(100 * 1024, 'n'))};
    for (int i = 0; i < 10; ++i)
        entries.push_back(file("g" + std::to_string(i), std::string(40 * 1024, 'g')));
    writeArchive(temp / "a.zip", entries);
    const testchild::ChildReport report = inSmallFileSystem(dest, [&]() -> std::string {
        writeFile(dest / "f0", std::string(100 * 1024, 'o'));
        writeFile(dest / "filler", std::string(460 * 1024, 'x'));
        std::string text = extract(temp / "a.zip", dest) ? "extracted\n" : "failed: " + error;
        for (const char* name : {"f0", "g9"})
            text +=
                std::string(name) + ": " + (fs::exists(dest / name) ? readFile(dest / name).substr(0, 1) : "-") + "\n";
        return text;
    });
    if (report.text.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report.text.substr(6);
    ASSERT_TRUE(report.exited) << report.signal;
    EXPECT_EQ(report.text, "extracted\nf0: n\ng9: g\n");
}

// A batch holds descriptors: with few of them, batches are smaller, and every file is replaced.
TEST_F(ReplacingExtraction, FewDescriptorsMakeSmallerBatches)
{
    const fs::path dest = temp / "dest";
    const std::vector<std::string> names = replacedFiles(dest, temp / "a.zip", 100);
    const testchild::ChildReport report = testchild::inChild([&]() -> std::string {
        const rlimit few{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            return "setrlimit failed";
        return extract(temp / "a.zip", dest) ? "extracted" : "failed: " + error;
    });
    ASSERT_TRUE(report.exited) << report.signal;
    EXPECT_EQ(report.text, "extracted");
    EXPECT_EQ(contents(dest, names), expected(names, 100));
}

// A failure ends the extraction: the entries before it take their places, each on disk before its
// rename; the staged files from the failing one on are removed and the files they would have
// replaced stay as they were.
struct Failure {
    const char* what;
    bool corruptData;  // else the disk fails the flush
    const char* reason;
};
void PrintTo(const Failure& c, std::ostream* out)
{
    *out << c.what;
}

class FailureInABatch : public ReplacingExtraction, public testing::WithParamInterface<Failure> {};

// The data of the archive's fourth entry, from its local header.
size_t fourthEntryData(const std::string& archive)
{
    size_t at = 0;
    for (int entry = 0; entry < 4; ++entry)
        at = archive.find("PK\x03\x04", entry == 0 ? 0 : at + 4);
    const auto field = [&](size_t offset) {
        return static_cast<uint8_t>(archive[at + offset]) | static_cast<uint8_t>(archive[at + offset + 1]) << 8;
    };
    return at + 30 + field(26) + field(28);
}

TEST_P(FailureInABatch, KeepsWhatWasCompleteAndRemovesTheRest)
{
    const Failure& c = GetParam();
    const fs::path dest = temp / "dest";
    const std::vector<std::string> names = replacedFiles(dest, temp / "a.zip", 6, 2000);
    if (c.corruptData) {
        std::string bytes = readFile(temp / "a.zip");
        bytes[fourthEntryData(bytes) + 5] ^= 0x55;
        writeFile(temp / "a.zip", bytes);
    }
    Flushes seen(dest, names);
    if (!c.corruptData)
        platform::failFlushes([](platform::Flushed what, int fd) {
            return what == platform::Flushed::File
                           && readFile("/proc/self/fd/" + std::to_string(fd)).rfind("new 3", 0) == 0
                       ? EIO
                       : 0;
        });
    const bool extracted = extract(temp / "a.zip", dest);
    platform::failFlushes(nullptr);
    seen.stop();

    EXPECT_FALSE(extracted);
    EXPECT_NE(error.find((dest / "f3.txt").string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(contents(dest, names), expected(names, 3));
    for (int i = 0; i < 3; ++i) {
        const std::string data = readFile(dest / names[i]);
        EXPECT_TRUE(seen.flushedWhile(data, names[i], "old " + std::to_string(i) + std::string(2000, 'o'))) << i;
    }
    EXPECT_EQ(stagedFiles(dest), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureInABatch,
                         // The library's words for damaged data vary: the entry's path is in the error.
                         testing::Values(Failure{"an_entry_that_cannot_be_read", true, ""},
                                         Failure{"a_flush_that_fails", false, "cannot write"}),
                         [](const auto& info) { return std::string(info.param.what); });

class QuietLog final : public platform::SystemLog {
public:
    void write(std::string_view) override {}
};

// When the application quits while a batch waits, its staged files go with the quit rule and the
// files they would have replaced stay as they were.
TEST_F(ReplacingExtraction, AQuitMidBatchRemovesItsStagedFiles)
{
    const fs::path dest = temp / "dest";
    const std::vector<std::string> names = replacedFiles(dest, temp / "a.zip", 6);
    const testchild::ChildReport report = testchild::inChild([&]() -> std::string {
        QuietLog quiet;
        platform::SystemLog::setShared(&quiet);
        std::atomic<bool> reached{false};
        ziparchive::observeReachedEntries([&](const std::string& name) {
            if (name != "f3.txt")
                return;
            reached = true;
            for (;;)  // the work that does not end before the limit
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        platform::globalQueueAsync([&] { extract(temp / "a.zip", dest); });
        while (!reached)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string staged = std::to_string(stagedFiles(dest).size());
        platform::finishApplication(3, std::chrono::milliseconds(100));
        return "returned with " + staged;  // not reached
    });
    EXPECT_TRUE(report.exited) << report.signal;
    EXPECT_EQ(report.text, "");
    EXPECT_EQ(contents(dest, names), expected(names, 0));
    EXPECT_EQ(stagedFiles(dest), std::vector<std::string>{});
}

}  // namespace

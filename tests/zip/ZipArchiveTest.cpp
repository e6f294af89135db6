// The archive layer against the independent tools: what it writes, 7z and unzip read back; what
// zip and 7z write, it extracts; and what a hostile or damaged archive cannot do.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "CentralDirectory.h"
#include "ChildProcess.h"
#include "Descriptor.h"
#include "Durability.h"
#include "ZipExtraction.h"
#include "ZipFolder.h"
#include "ZipTestSupport.h"

namespace {

using namespace ziptest;
using ziptest::link;  // not link(2)

class ZipArchive : public testing::Test {
protected:
    // The process's locale stays C: names must survive it.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    // errors: what the extraction reports; error: the same lines as one text.
    bool extract(const fs::path& archive, const fs::path& destination,
                 const std::optional<std::string>& password = std::nullopt)
    {
        errors.clear();
        const bool extracted = ziparchive::extractArchive(archive, destination, password, errors);
        error.clear();
        for (const std::string& line : errors)
            error += line + "\n";
        return extracted;
    }

    TempFolder temp;
    std::vector<std::string> errors;
    std::string error;
};

// 7z's technical listing, one map of fields per entry.
std::vector<std::map<std::string, std::string>> listEntries(const std::string& listing)
{
    std::vector<std::map<std::string, std::string>> entries;
    std::istringstream lines(listing.substr(listing.find("----------")));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        if (key == "Path")
            entries.emplace_back();
        if (!entries.empty())
            entries.back()[key] = line.substr(equals + 3);
    }
    return entries;
}

std::vector<std::string> unzipNames(const fs::path& archive)
{
    const ToolRun list = run("unzip -Z1 " + quoted(archive));
    std::vector<std::string> names;
    std::istringstream lines(list.output);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    return names;
}

struct Written {
    const char* what;
    std::optional<std::string> password;
};
void PrintTo(const Written& c, std::ostream* out)
{
    *out << c.what;
}

class ZipFolderCrossCheck : public ZipArchive, public testing::WithParamInterface<Written> {};

TEST_P(ZipFolderCrossCheck, SevenZipAndUnzipReadBackTheSameTree)
{
    const Written& c = GetParam();
    makeSampleTree(temp / "src");
    const fs::path archive = temp / "out.zip";
    ASSERT_TRUE(ziparchive::zipFolder(archive, temp / "src", c.password));

    const std::string password = "-p" + quoted(c.password.value_or(""));
    const ToolRun test = run("7z t " + password + " " + quoted(archive));
    EXPECT_EQ(test.status, 0) << test.output;
    if (!c.password) {
        const ToolRun unzipTest = run("unzip -t " + quoted(archive));
        EXPECT_EQ(unzipTest.status, 0) << unzipTest.output;
    }

    const ToolRun list = run("7z l -slt " + password + " " + quoted(archive));
    ASSERT_EQ(list.status, 0) << list.output;
    const auto entries = listEntries(list.output);
    EXPECT_EQ(entries.size(), 12u) << list.output;  // ten files, one link, one empty folder
    for (const auto& entry : entries) {
        const std::string& path = entry.at("Path");
        EXPECT_EQ(path.rfind("src/", 0), 0u) << path;
        if (entry.at("Folder") == "+") {
            EXPECT_EQ(path, "src/empty folder");
            continue;
        }
        // Names beyond ASCII carry the UTF-8 flag, whatever the process's locale.
        if (std::any_of(path.begin(), path.end(), [](char ch) { return ch & 0x80; })) {
            EXPECT_NE(entry.at("Characteristics").find("UTF8"), std::string::npos) << path;
        }
        if (entry.at("Attributes").find(" l") != std::string::npos)
            continue;  // the link: its target, stored
        const bool holdsData = entry.at("Size") != "0";
        const std::string method = c.password && holdsData ? "AES-256 Deflate" : "Deflate";
        EXPECT_EQ(entry.at("Method"), method) << path;
        EXPECT_EQ(entry.at("Encrypted"), c.password && holdsData ? "+" : "-") << path;
    }

    const ToolRun extract = run("7z x -y " + password + " -o" + quoted(temp / "x") + " " + quoted(archive));
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(snapshot(temp / "x" / "src"), snapshot(temp / "src"));
}

INSTANTIATE_TEST_SUITE_P(Passwords, ZipFolderCrossCheck,
                         testing::Values(Written{"plain", std::nullopt}, Written{"password", "pass wörd"}),
                         [](const auto& info) { return std::string(info.param.what); });

// Archives of the sample tree, made by each producer a user may bring.
struct Producer {
    const char* what;
    std::function<bool(const fs::path& archive, const fs::path& folder)> make;
    std::optional<std::string> password;
    bool storesLinks;
};
void PrintTo(const Producer& c, std::ostream* out)
{
    *out << c.what;
}

bool runs(const std::string& commandLine)
{
    const ToolRun result = run(commandLine);
    if (result.status != 0)
        ADD_FAILURE() << commandLine << "\n" << result.output;
    return result.status == 0;
}

// The tools are run in the folder's parent, so that names begin with the folder's name.
std::string inParent(const fs::path& folder)
{
    return "cd " + quoted(folder.parent_path()) + " && ";
}

const Producer kProducers[] = {
    {"own", [](auto& a, auto& f) { return ziparchive::zipFolder(a, f, std::nullopt); }, std::nullopt, true},
    {"own_password", [](auto& a, auto& f) { return ziparchive::zipFolder(a, f, "sec ret"); }, "sec ret", true},
    {"infozip", [](auto& a, auto& f) { return runs(inParent(f) + "zip -q -r -y " + quoted(a) + " src"); }, std::nullopt,
     true},
    // Info-ZIP encrypts a link's target with its data: see EncryptedLinkIsRefused.
    {"infozip_pkware_password",
     [](auto& a, auto& f) { return runs(inParent(f) + "zip -q -r -y -P 'sec ret' " + quoted(a) + " src"); }, "sec ret",
     false},
    // Sizes and places in zip64 fields, with the zip64 end records.
    {"infozip_zip64", [](auto& a, auto& f) { return runs(inParent(f) + "zip -q -r -y -fz " + quoted(a) + " src"); },
     std::nullopt, true},
    {"sevenzip", [](auto& a, auto& f) { return runs(inParent(f) + "7z a -tzip " + quoted(a) + " src"); }, std::nullopt,
     false},
    {"sevenzip_aes256",
     [](auto& a, auto& f) { return runs(inParent(f) + "7z a -tzip -mem=AES256 '-psec ret' " + quoted(a) + " src"); },
     "sec ret", false},
};

class ExtractCrossCheck : public ZipArchive, public testing::WithParamInterface<Producer> {};

TEST_P(ExtractCrossCheck, RestoresTheTreeWithModesAndTimes)
{
    const Producer& c = GetParam();
    makeSampleTree(temp / "src", c.storesLinks);
    const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, (temp / "src" / "with space.txt").c_str(), times, 0), 0);
    const fs::path archive = temp / "in.zip";
    ASSERT_TRUE(c.make(archive, temp / "src"));

    ASSERT_TRUE(extract(archive, temp / "out" / "new" / "folder", c.password)) << error;
    const fs::path restored = temp / "out" / "new" / "folder" / "src";
    EXPECT_EQ(snapshot(restored), snapshot(temp / "src"));
    struct stat st {};
    ASSERT_EQ(stat((restored / "with space.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 978307200);
}

TEST_P(ExtractCrossCheck, ReplacesExistingFiles)
{
    const Producer& c = GetParam();
    makeSampleTree(temp / "src", c.storesLinks);
    const fs::path archive = temp / "in.zip";
    ASSERT_TRUE(c.make(archive, temp / "src"));
    writeFile(temp / "out" / "src" / "plain.txt", "older and longer content than the archive's\n");
    writeFile(temp / "out" / "src" / "mine.txt", "not in the archive\n");

    ASSERT_TRUE(extract(archive, temp / "out", c.password)) << error;
    EXPECT_EQ(readFile(temp / "out" / "src" / "plain.txt"), "plain text\n");
    EXPECT_EQ(readFile(temp / "out" / "src" / "mine.txt"), "not in the archive\n");
}

// A folder entry replaces a file in its place, as a file entry does.
TEST_F(ZipArchive, AFolderEntryReplacesAFile)
{
    writeFile(temp / "out" / "a", "a file\n");
    writeArchive(temp / "a.zip", {folder("a/", 0750), file("a/b.txt", "b")});
    ASSERT_TRUE(extract(temp / "a.zip", temp / "out")) << error;
    EXPECT_EQ(snapshot(temp / "out"), (Tree{{"a", "folder 750"}, {"a/b.txt", "file 644:b"}}));
}

INSTANTIATE_TEST_SUITE_P(Producers, ExtractCrossCheck, testing::ValuesIn(kProducers),
                         [](const auto& info) { return std::string(info.param.what); });

// The archive library reads a link's target without decrypting it: the link would point at noise.
// The link is skipped; the files around it are extracted.
TEST_F(ZipArchive, EncryptedLinkIsRefused)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    writeFile(temp / "src" / "c.txt", "c\n");
    fs::create_symlink("a.txt", temp / "src" / "b");
    ASSERT_TRUE(runs(inParent(temp / "src") + "zip -q -r -y -P pw a.zip src"));
    EXPECT_FALSE(extract(temp / "a.zip", temp / "out", "pw"));
    EXPECT_EQ(errors, std::vector<std::string>{"src/b: refused: the link's target is encrypted and cannot be read"});
    EXPECT_EQ(snapshot(temp / "out", false),
              (Tree{{"src", "folder"}, {"src/a.txt", "file:a\n"}, {"src/c.txt", "file:c\n"}}));
}

TEST_F(ZipArchive, EmptyFolderBecomesOneFolderEntry)
{
    fs::create_directories(temp / "empty");
    ASSERT_TRUE(ziparchive::zipFolder(temp / "a.zip", temp / "empty", std::nullopt));
    EXPECT_EQ(unzipNames(temp / "a.zip"), std::vector<std::string>{"empty/"});
    ASSERT_TRUE(extract(temp / "a.zip", temp / "out")) << error;
    EXPECT_TRUE(fs::is_directory(temp / "out" / "empty"));
}

TEST_F(ZipArchive, SkipsItselfAndSpecialFilesInsideTheFolder)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    ASSERT_EQ(mkfifo((temp / "src" / "pipe").c_str(), 0600), 0);
    // Given with a trailing slash, as a relative part of "" gives it. The second time, the archive
    // of the first is there and is replaced, not packed.
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        ASSERT_TRUE(ziparchive::zipFolder(temp / "src" / "self.zip", (temp / "src").string() + "/", std::nullopt));
        EXPECT_EQ(unzipNames(temp / "src" / "self.zip"), std::vector<std::string>{"src/a.txt"});
        EXPECT_EQ(snapshot(temp / "src", false).size(), 3u);  // a.txt, pipe, self.zip: nothing left beside
    }
}

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A failure part-way (here: the file size limit, as a full disk would) keeps the archive that was
// there byte for byte, and leaves nothing beside it.
TEST_F(ZipArchive, FailedZippingKeepsTheArchiveThere)
{
    makeSampleTree(temp / "src");  // over 700 kB, most of it incompressible
    std::string old(300 * 1024, '\0');
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<char>(i * 7919 >> 3);
    writeFile(temp / "out" / "a.zip", old);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{64 * 1024, 64 * 1024};
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        _exit(ziparchive::zipFolder(temp / "out" / "a.zip", temp / "src", std::nullopt) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: zipped in spite of the limit, 2: no limit set";
    EXPECT_TRUE(readFile(temp / "out" / "a.zip") == old) << "the old archive was changed";
    EXPECT_EQ(namesIn(temp / "out"), std::vector<std::string>{"a.zip"});
}

// Runs what in a child as the unprivileged user "nobody"; its answer as the exit status.
bool asNobody(const std::function<bool()>& what)
{
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        throw std::runtime_error("no user nobody");
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgroups(0, nullptr) == 0
                             && setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0
                             && setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0;
        _exit(dropped ? (what() ? 0 : 1) : 2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        throw std::runtime_error("the child as nobody did not run");
    return WEXITSTATUS(status) == 0;
}

// An archive the user may not write is not replaced, though its folder would allow it (as root,
// every file is writable: the test runs the zipping as "nobody").
TEST_F(ZipArchive, ReadOnlyArchiveIsKept)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the archiver as another user";
    writeFile(temp / "src" / "a.txt", "a\n");
    writeFile(temp / "out" / "a.zip", "read-only\n");
    fs::permissions(temp.path(), fs::perms(0755));
    fs::permissions(temp / "out", fs::perms(0777));
    fs::permissions(temp / "out" / "a.zip", fs::perms(0444));
    EXPECT_FALSE(asNobody([&] { return ziparchive::zipFolder(temp / "out" / "a.zip", temp / "src", std::nullopt); }));
    EXPECT_EQ(readFile(temp / "out" / "a.zip"), "read-only\n");
    EXPECT_EQ(namesIn(temp / "out"), std::vector<std::string>{"a.zip"});
    // Beside it, a new archive can be written.
    EXPECT_TRUE(asNobody([&] { return ziparchive::zipFolder(temp / "out" / "b.zip", temp / "src", std::nullopt); }));
}

// The archive's place is the file a link there names, also a link that names no file yet: the
// links stay and point at the new archive, which has a new file's mode.
TEST_F(ZipArchive, ZippingThroughALinkReplacesItsTarget)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    writeFile(temp / "real" / "old.zip", "not an archive yet\n");
    fs::permissions(temp / "real" / "old.zip", fs::perms(0600));
    fs::create_directories(temp / "out");
    fs::create_symlink("../real/old.zip", temp / "out" / "old.zip");
    fs::create_symlink(temp / "real" / "new.zip", temp / "out" / "new.zip");
    const mode_t umaskBefore = umask(027);
    const bool zippedOld = ziparchive::zipFolder(temp / "out" / "old.zip", temp / "src", std::nullopt);
    const bool zippedNew = ziparchive::zipFolder(temp / "out" / "new.zip", temp / "src", std::nullopt);
    umask(umaskBefore);
    ASSERT_TRUE(zippedOld);
    ASSERT_TRUE(zippedNew);

    EXPECT_EQ(snapshot(temp).at("out/old.zip"), "link:../real/old.zip");
    EXPECT_EQ(snapshot(temp).at("out/new.zip"), "link:" + (temp / "real" / "new.zip").string());
    EXPECT_EQ(namesIn(temp / "out"), (std::vector<std::string>{"new.zip", "old.zip"}));
    EXPECT_EQ(namesIn(temp / "real"), (std::vector<std::string>{"new.zip", "old.zip"}));
    for (const char* name : {"old.zip", "new.zip"}) {
        SCOPED_TRACE(name);
        const ToolRun test = run("unzip -t " + quoted(temp / "out" / name));
        EXPECT_EQ(test.status, 0) << test.output;
        struct stat st {};
        ASSERT_EQ(stat((temp / "real" / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// What another program may do to an item between the walk's look at it and its opening.
struct Swap {
    const char* what;
    const char* item;  // its entry name
    std::function<void(const fs::path& box)> swap;
};
void PrintTo(const Swap& c, std::ostream* out)
{
    *out << c.what;
}

const Swap kSwaps[] = {
    // The walk would then list the private folder and pack its files.
    {"folder_for_a_link_out", "src/dl",
     [](auto& box) {
         fs::rename(box / "src" / "dl", box / "dl-was");
         fs::create_symlink(box / "private", box / "src" / "dl");
     }},
    {"folder_for_a_relative_link_out", "src/dl",
     [](auto& box) {
         fs::rename(box / "src" / "dl", box / "dl-was");
         fs::create_symlink("../private", box / "src" / "dl");
     }},
    // An open of a FIFO for reading would wait for a writer for good.
    {"file_for_a_fifo", "src/dl/a.txt",
     [](auto& box) {
         fs::remove(box / "src" / "dl" / "a.txt");
         if (mkfifo((box / "src" / "dl" / "a.txt").c_str(), 0600) != 0)
             throw std::runtime_error("mkfifo failed");
     }},
    {"file_for_a_link_out", "src/dl/a.txt",
     [](auto& box) {
         fs::remove(box / "src" / "dl" / "a.txt");
         fs::create_symlink(box / "private" / "id_rsa", box / "src" / "dl" / "a.txt");
     }},
};

class SwappedItem : public ZipArchive, public testing::WithParamInterface<Swap> {};

// Zipping fails with nothing read outside the folder: the archive there stays as it was and nothing
// is left beside it. The zipping runs in a child, which a blocked open would hold until the alarm.
TEST_P(SwappedItem, FailsTheArchiveWithoutReadingOutsideOrWaiting)
{
    const Swap& c = GetParam();
    const fs::path box = temp.path();
    writeFile(box / "private" / "id_rsa", "private key\n");
    fs::permissions(box / "private", fs::perms(0700));
    writeFile(box / "src" / "dl" / "a.txt", "a\n");
    writeFile(box / "src" / "z.txt", "z\n");
    writeFile(box / "out" / "a.zip", "the old archive\n");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        ziparchive::observeWalk([&](const std::string& name, platform::WalkStep step) {
            if (name == c.item && step == platform::WalkStep::Reached)
                c.swap(box);
        });
        _exit(ziparchive::zipFolder(box / "out" / "a.zip", box / "src", std::nullopt) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the zipping waited for good";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "zipped: " << run("unzip -l " + quoted(box / "out" / "a.zip")).output;
    EXPECT_TRUE(readFile(box / "out" / "a.zip") == "the old archive\n") << "the old archive was replaced";
    EXPECT_EQ(namesIn(box / "out"), std::vector<std::string>{"a.zip"});
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedItem, testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.what); });

// What a program saving into the folder does to an item while the walk goes through it.
struct Saving {
    const char* what;
    const char* item;  // its entry name
    platform::WalkStep step;
    std::function<void(const fs::path& src)> change;
    std::optional<Tree> packed;  // what unzip extracts of src; none: the archive fails
};
void PrintTo(const Saving& c, std::ostream* out)
{
    *out << c.what;
}

// The folder before the walk: src/a.txt, src/dl/b.txt, src/link (to a.txt), src/z.txt, and the
// archive of an earlier run, src/self.zip.
const Tree kUntouched{{"a.txt", "file 644:a\n"},
                      {"dl", "folder 755"},
                      {"dl/b.txt", "file 644:b\n"},
                      {"link", "link:a.txt"},
                      {"z.txt", "file 644:z\n"}};

const Saving kSavings[] = {
    {"file_removed", "src/a.txt", platform::WalkStep::Reached, [](auto& src) { fs::remove(src / "a.txt"); },
     changed(kUntouched, {"a.txt"})},
    {"folder_removed", "src/dl", platform::WalkStep::Reached, [](auto& src) { fs::remove_all(src / "dl"); },
     changed(kUntouched, {"dl", "dl/b.txt"})},
    {"link_removed", "src/link", platform::WalkStep::Reached, [](auto& src) { fs::remove(src / "link"); },
     changed(kUntouched, {"link"})},
    {"file_replaced_by_rename", "src/a.txt", platform::WalkStep::Reached,
     [](auto& src) { saveByRename(src / "a.txt", "saved\n", fs::perms(0600)); },
     changed(kUntouched, {}, {{"a.txt", "file 600:saved\n"}})},
    {"folder_replaced_by_rename", "src/dl", platform::WalkStep::Reached,
     [](auto& src) {
         writeFile(src / ".dl.new" / "n.txt", "n\n");
         fs::rename(src / "dl", src.parent_path() / "dl-was");
         fs::rename(src / ".dl.new", src / "dl");
     },
     changed(kUntouched, {"dl/b.txt"}, {{"dl/n.txt", "file 644:n\n"}})},
    {"link_replaced_by_rename", "src/link", platform::WalkStep::Reached,
     [](auto& src) {
         fs::create_symlink("dl/b.txt", src / ".link.new");
         fs::rename(src / ".link.new", src / "link");
     },
     changed(kUntouched, {}, {{"link", "link:dl/b.txt"}})},
    // A log written in place: packed as it was when it was opened.
    {"file_grown_after_its_open", "src/a.txt", platform::WalkStep::Opened,
     [](auto& src) { std::ofstream(src / "a.txt", std::ios::app) << "more\n"; }, kUntouched},
    {"file_shrunk_after_its_open", "src/a.txt", platform::WalkStep::Opened,
     [](auto& src) { fs::resize_file(src / "a.txt", 1); }, std::nullopt},
    // Another kind than the one looked at cannot be packed as it.
    {"file_replaced_by_a_folder", "src/a.txt", platform::WalkStep::Reached,
     [](auto& src) {
         fs::remove(src / "a.txt");
         fs::create_directory(src / "a.txt");
     },
     std::nullopt},
    // The archive is not packed into itself under another name.
    {"old_archive_renamed_over_a_file", "src/a.txt", platform::WalkStep::Reached,
     [](auto& src) { fs::rename(src / "self.zip", src / "a.txt"); }, changed(kUntouched, {"a.txt"})},
};

class SavedIntoFolder : public ZipArchive, public testing::WithParamInterface<Saving> {};

// Items that go, are saved again by rename or grow while the folder is packed do not fail the archive:
// what the walk finds when it opens an item is packed, with that item's mode, and a name gone by then
// is left out. An item that shrinks, or is of another kind by then, still fails it.
TEST_P(SavedIntoFolder, PacksWhatTheWalkFinds)
{
    const Saving& c = GetParam();
    const fs::path src = temp / "src";
    writeFile(src / "a.txt", "a\n");
    writeFile(src / "dl" / "b.txt", "b\n");
    fs::create_symlink("a.txt", src / "link");
    writeFile(src / "z.txt", "z\n");
    writeFile(src / "self.zip", "the old archive\n");
    fs::permissions(src, fs::perms(0755));
    fs::permissions(src / "dl", fs::perms(0755));

    ziparchive::observeWalk([&](const std::string& name, platform::WalkStep step) {
        if (name == c.item && step == c.step)
            c.change(src);
    });
    const bool zipped = ziparchive::zipFolder(src / "self.zip", src, std::nullopt);
    ziparchive::observeWalk({});

    if (!c.packed) {
        EXPECT_FALSE(zipped) << run("unzip -l " + quoted(src / "self.zip")).output;
        EXPECT_EQ(readFile(src / "self.zip"), "the old archive\n");
        return;
    }
    ASSERT_TRUE(zipped);
    const ToolRun test = run("unzip -t " + quoted(src / "self.zip"));
    EXPECT_EQ(test.status, 0) << test.output;
    ASSERT_TRUE(runs("cd " + quoted(temp.path()) + " && mkdir x && cd x && unzip -q ../src/self.zip"));
    EXPECT_EQ(snapshot(temp / "x" / "src"), *c.packed);
}

INSTANTIATE_TEST_SUITE_P(Savings, SavedIntoFolder, testing::ValuesIn(kSavings),
                         [](const auto& info) { return std::string(info.param.what); });

// Links inside the folder are stored as links, whatever they point at, and never followed.
TEST_F(ZipArchive, LinksAreStoredAsLinks)
{
    writeFile(temp / "private" / "id_rsa", "private key\n");
    writeFile(temp / "src" / "sub" / "a.txt", "a\n");
    fs::create_symlink("sub", temp / "src" / "in");
    fs::create_symlink(temp / "private", temp / "src" / "out");
    fs::create_symlink("../private/id_rsa", temp / "src" / "key");
    ASSERT_TRUE(ziparchive::zipFolder(temp / "a.zip", temp / "src", std::nullopt));
    ASSERT_TRUE(runs("cd " + quoted(temp.path()) + " && mkdir x && cd x && unzip -q ../a.zip"));
    EXPECT_EQ(snapshot(temp / "x", false), (Tree{{"src", "folder"},
                                                 {"src/sub", "folder"},
                                                 {"src/sub/a.txt", "file:a\n"},
                                                 {"src/in", "link:sub"},
                                                 {"src/out", "link:" + (temp / "private").string()},
                                                 {"src/key", "link:../private/id_rsa"}}));
}

// With fewer descriptors than the folder has levels, a deep folder is packed whole, in the walk's
// order (each folder's items by name, a folder's content where its name falls), and unzip reads it
// back as it is. Every level has an item after its sub-folder, which the walk reaches on its way back
// up.
TEST_F(ZipArchive, FoldersDeeperThanTheDescriptorsArePacked)
{
    constexpr int kDepth = 300;
    std::vector<std::string> order;
    std::string level = "src";
    for (int depth = 0; depth < kDepth; ++depth, level += "/d")
        writeFile(temp / level / "z.txt", std::to_string(depth));
    writeFile(temp / level / "bottom.txt", "bottom");
    fs::create_directories(temp / level / "empty");
    fs::create_symlink("bottom.txt", temp / level / "link");
    for (const char* name : {"/bottom.txt", "/empty/", "/link"})
        order.push_back(level + name);
    while (level != "src") {
        level.resize(level.size() - 2);
        order.push_back(level + "/z.txt");
    }

    const testchild::ChildReport report = testchild::inChild([&] {
        const rlimit few{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            return std::string("setrlimit failed");
        return std::string(ziparchive::zipFolder(temp / "a.zip", temp / "src", std::nullopt) ? "zipped" : "failed");
    });
    ASSERT_TRUE(report.exited) << report.signal;
    ASSERT_EQ(report.text, "zipped");
    EXPECT_EQ(unzipNames(temp / "a.zip"), order);
    ASSERT_TRUE(runs("cd " + quoted(temp.path()) + " && mkdir x && cd x && unzip -q ../a.zip"));
    EXPECT_EQ(snapshot(temp / "x" / "src"), snapshot(temp / "src"));
}

// The names of depth folders, each named by prefix and its level, each followed by a slash.
std::string deepFolders(const std::string& prefix, int depth)
{
    std::string path;
    for (int level = 0; level < depth; ++level)
        path += prefix + std::to_string(level) + "/";
    return path;
}

// Every folder an entry needs is made, however many (only links followed count towards the walk's
// limit), and with fewer descriptors than the entry has levels: the link's twenty ".." climb back
// past the folders held open.
TEST_F(ZipArchive, DeepEntriesComeOut)
{
    const std::string deep = deepFolders("d", 300);
    std::string up;
    for (int level = 0; level < 20; ++level)
        up += "../";
    writeArchive(temp / "a.zip", {file(deepFolders("c", 45) + "f.txt", "45 levels"), file(deep + "g.txt", "300 levels"),
                                  link(deep + "up", up), file(deep + "up/h.txt", "20 levels up")});
    const testchild::ChildReport report = testchild::inChild([&] {
        const rlimit few{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            return std::string("setrlimit failed");
        return extract(temp / "a.zip", temp / "out") ? std::string("extracted") : error;
    });
    ASSERT_TRUE(report.exited) << report.signal;
    EXPECT_EQ(report.text, "extracted");
    EXPECT_EQ(readFile(temp / "out" / deepFolders("c", 45) / "f.txt"), "45 levels");
    EXPECT_EQ(readFile(temp / "out" / deep / "g.txt"), "300 levels");
    EXPECT_EQ(readFile(temp / "out" / deepFolders("d", 280) / "h.txt"), "20 levels up");
}

// What toZip packs, unZip reads back: a file 60 folders down, whose folders have no entries of
// their own.
TEST_F(ZipArchive, ADeepTreeRoundTrips)
{
    writeFile(temp / "src" / deepFolders("d", 60) / "bottom.txt", "bottom");
    ASSERT_TRUE(ziparchive::zipFolder(temp / "a.zip", temp / "src", std::nullopt));
    EXPECT_EQ(unzipNames(temp / "a.zip"), std::vector<std::string>{"src/" + deepFolders("d", 60) + "bottom.txt"});
    ASSERT_TRUE(extract(temp / "a.zip", temp / "out")) << error;
    EXPECT_EQ(snapshot(temp / "out" / "src"), snapshot(temp / "src"));
}

// Runs the work in a child as a user who is not root: "nobody" when the test runs as root, else the
// user running it. Its answer; "cannot become nobody" when the child could not drop.
std::string asUserNotRoot(const std::function<std::string()>& work)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() == 0 && !nobody)
        return "cannot become nobody: no such user";
    const testchild::ChildReport report = testchild::inChild([&] {
        if (geteuid() == 0
            && (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0
                || setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0))
            return std::string("cannot become nobody");
        return work();
    });
    return report.exited ? report.text : "the child ended by signal " + std::to_string(report.signal);
}

// A folder on the way that may be passed through but not listed (nor written): the entries below it
// come out, also through a link to it, and a file there replaced is flushed in its own folder. Read
// access is a permission that root never lacks, so the extraction runs as another user.
TEST_F(ZipArchive, AFolderOnTheWayNeedsOnlySearchPermission)
{
    fs::permissions(temp.path(), fs::perms(0755));
    fs::create_directories(temp / "box");
    fs::permissions(temp / "box", fs::perms(0777));
    writeArchive(temp / "box" / "a.zip",
                 {file("pub/w/x.txt", "x"), file("via/w/y.txt", "y"), file("pub/w/old.txt", "new"),
                  file("pub/new/z.txt", "z"), file("after.txt", "after")});
    const fs::path dest = temp / "box" / "dest";
    const std::string answer = asUserNotRoot([&] {
        if (access((temp / "box").c_str(), W_OK | X_OK) != 0)
            return std::string("skip: the test's folder cannot be reached as this user");
        writeFile(dest / "pub" / "w" / "old.txt", "old");
        fs::create_symlink("pub", dest / "via");
        // Only to be passed through, as a folder of root's of mode 0711 is for others.
        fs::permissions(dest / "pub", fs::perms(0111));
        return extract(temp / "box" / "a.zip", dest) ? std::string("extracted") : error;
    });
    if (answer.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << answer.substr(6);
    // A folder cannot be made where the user may not write: that entry alone is skipped.
    EXPECT_EQ(answer, "cannot create " + (dest / "pub" / "new").string() + ": Permission denied\n");
    EXPECT_EQ(readFile(dest / "pub" / "w" / "x.txt"), "x");
    EXPECT_EQ(readFile(dest / "pub" / "w" / "y.txt"), "y");
    EXPECT_EQ(readFile(dest / "pub" / "w" / "old.txt"), "new");
    EXPECT_EQ(readFile(dest / "after.txt"), "after");
}

// Files replaced in a folder that its user may write and pass but not read: they take their places,
// and the folder's names, which cannot be flushed, end the extraction with its own line rather than
// passing for the failure of the entry that came next.
TEST_F(ZipArchive, AFolderWhoseNamesCannotBeFlushedEndsTheExtraction)
{
    fs::permissions(temp.path(), fs::perms(0777));
    writeArchive(temp / "a.zip",
                 {file("wo/a", "new a"), file("wo/b", "new b"), file("wo/c", "new c"), folder("z/", 0755)});
    const fs::path dest = temp / "dest";
    const std::string answer = asUserNotRoot([&] {
        for (const char* name : {"a", "b", "c"})
            writeFile(dest / "wo" / name, std::string("old ") + name);
        fs::permissions(dest / "wo", fs::perms(0300));
        std::string text = extract(temp / "a.zip", dest) ? std::string("extracted\n") : error;
        fs::permissions(dest / "wo", fs::perms(0700));
        for (const char* name : {"a", "b", "c"})
            text += readFile(dest / "wo" / name) + "\n";
        return text;
    });
    EXPECT_EQ(answer, "cannot write " + (dest / "wo").string() + ": Permission denied\nnew a\nnew b\nnew c\n");
}

// Before the rename that replaces an archive, the new one is flushed while the old is still in place,
// and the folder after; a new archive at a free name is not flushed.
TEST_F(ZipArchive, AReplacedArchiveIsOnDiskBeforeItsRename)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    writeFile(temp / "out" / "a.zip", "the old archive\n");
    struct Flush {
        platform::Flushed what;
        ino_t inode;
        std::string there;  // what the archive's place held then
    };
    std::vector<Flush> flushes;
    platform::observeFlushes([&](platform::Flushed what, int fd) {
        struct stat st {};
        fstat(fd, &st);
        const std::string there = readFile(temp / "out" / "a.zip");
        flushes.push_back({what, st.st_ino, there == "the old archive\n" ? "old" : there.substr(0, 2)});
    });
    const bool replaced = ziparchive::zipFolder(temp / "out" / "a.zip", temp / "src", std::nullopt);
    const size_t forReplacing = flushes.size();
    const bool made = ziparchive::zipFolder(temp / "out" / "new.zip", temp / "src", std::nullopt);
    platform::observeFlushes({});
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(made);

    struct stat archive {
    }, folder{};
    ASSERT_EQ(stat((temp / "out" / "a.zip").c_str(), &archive), 0);
    ASSERT_EQ(stat((temp / "out").c_str(), &folder), 0);
    ASSERT_EQ(forReplacing, 2u);
    EXPECT_EQ(flushes[0].what, platform::Flushed::File);
    EXPECT_EQ(flushes[0].inode, archive.st_ino) << "not the new archive";
    EXPECT_EQ(flushes[0].there, "old");
    EXPECT_EQ(flushes[1].what, platform::Flushed::Folder);
    EXPECT_EQ(flushes[1].inode, folder.st_ino);
    EXPECT_EQ(flushes[1].there, "PK") << "the folder was flushed before the rename";
    EXPECT_EQ(flushes.size(), 2u) << "the new archive at a free name was flushed";
}

// Names that are not UTF-8 come back byte for byte, beside names that are; the independent tools
// list them as their bytes too.
TEST_F(ZipArchive, NamesThatAreNotUtf8RoundTrip)
{
    const std::string latin1 = "caf\xe9.txt";
    const std::string folder = "d\xfcr";
    const std::string surrogate = "s\xed\xa0\x80.txt";  // UTF-16's surrogates have no UTF-8 form
    writeFile(temp / "src" / latin1, "latin-1\n");
    writeFile(temp / "src" / folder / "in.txt", "in\n");
    writeFile(temp / "src" / surrogate, "surrogate\n");
    writeFile(temp / "src" / "Grüße.txt", "utf-8\n");
    fs::create_directories(temp / "src" / (folder + "2"));
    fs::create_symlink(latin1, temp / "src" / "to-caf\xe9");
    for (const char* password : {"", "pw"}) {
        SCOPED_TRACE(password);
        const fs::path archive = temp / (std::string(password) + "a.zip");
        const std::optional<std::string> pw = *password ? std::optional<std::string>(password) : std::nullopt;
        ASSERT_TRUE(ziparchive::zipFolder(archive, temp / "src", pw));
        ASSERT_TRUE(extract(archive, temp / password / "x", pw)) << error;
        EXPECT_EQ(snapshot(temp / password / "x" / "src"), snapshot(temp / "src"));

        const ToolRun list = run("7z l -slt -p" + quoted(password) + " " + quoted(archive));
        ASSERT_EQ(list.status, 0) << list.output;
        std::vector<std::string> utf8;
        for (const auto& entry : listEntries(list.output))
            if (entry.at("Characteristics").find("UTF8") != std::string::npos)
                utf8.push_back(entry.at("Path"));
        EXPECT_EQ(utf8, std::vector<std::string>{"src/Grüße.txt"}) << list.output;
        const ToolRun sevenZip =
            run("7z x -y -p" + quoted(password) + " -o" + quoted(temp / password / "7z") + " " + quoted(archive));
        ASSERT_EQ(sevenZip.status, 0) << sevenZip.output;
        EXPECT_EQ(snapshot(temp / password / "7z" / "src"), snapshot(temp / "src"));
    }
    // Info-ZIP has no AES: the archive without a password.
    std::vector<std::string> names = unzipNames(temp / "a.zip");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"src/Grüße.txt", "src/caf\xe9.txt", "src/d\xfcr/in.txt",
                                               "src/d\xfcr"
                                               "2/",
                                               "src/s\xed\xa0\x80.txt", "src/to-caf\xe9"}));
    const ToolRun unzipped = run("cd " + quoted(temp.path()) + " && mkdir u && cd u && unzip -q ../a.zip");
    ASSERT_EQ(unzipped.status, 0) << unzipped.output;
    EXPECT_EQ(snapshot(temp / "u" / "src"), snapshot(temp / "src"));
}

// Two names that differ only in their Unicode normalisation (é as one code point, and as e with a
// combining accent) are two entries, each with its own content, and an NFD name comes out NFD, as
// unzip gives them; so does a link's target that names it.
TEST_F(ZipArchive, NamesComeOutAsStored)
{
    const std::string nfc = "\xc3\xa9";
    const std::string nfd = "e\xcc\x81";
    writeFile(temp / "src" / (nfc + ".txt"), "NFC one");
    writeFile(temp / "src" / (nfd + ".txt"), "NFD one");
    writeFile(temp / "src" / nfd / "in.txt", "in");
    fs::create_symlink(nfd + "/in.txt", temp / "src" / "link");
    ASSERT_TRUE(ziparchive::zipFolder(temp / "a.zip", temp / "src", std::nullopt));
    ASSERT_TRUE(extract(temp / "a.zip", temp / "out")) << error;
    EXPECT_EQ(snapshot(temp / "out" / "src"), snapshot(temp / "src"));
    ASSERT_TRUE(runs("cd " + quoted(temp.path()) + " && mkdir u && cd u && unzip -q ../a.zip"));
    EXPECT_EQ(snapshot(temp / "out" / "src"), snapshot(temp / "u" / "src"));
}

// Archives whose central directory is out of the ordinary: the names come from it as it stores them,
// as unzip takes them, and one that cannot be read ends the extraction before any entry.
struct Stored {
    const char* what;
    RawArchive archive;
    std::optional<Tree> extracted;  // nothing: the extraction fails with nothing made
    bool asUnzip = true;            // unzip extracts the same tree
    // Changes the bytes written: here, the second central record names the first local entry too.
    bool secondNamesTheFirst = false;
};
void PrintTo(const Stored& c, std::ostream* out)
{
    *out << c.what;
}

const std::string kNfd = "e\xcc\x81.txt";
const Stored kStored[] = {
    {"zip64",
     {{{kNfd, "nfd", 3, (S_IFREG | 0640u) << 16, 0x800}, {"b.txt", "b"}}, "", true},
     Tree{{kNfd, "file:nfd"}, {"b.txt", "file:b"}}},
    {"comment", {{{kNfd, "nfd", 3, (S_IFREG | 0640u) << 16, 0x800}}, "", false, "a comment"}, Tree{{kNfd, "file:nfd"}}},
    {"data_before",
     {{{"a.txt", "a"}, {"b.txt", "b"}}, std::string(1000, 'x')},
     Tree{{"a.txt", "file:a"}, {"b.txt", "file:b"}}},
    {"central_name_differs",
     {{{"local.txt", "data", 3, (S_IFREG | 0644u) << 16, 0, "central.txt"}}},
     Tree{{"central.txt", "file:data"}}},
    {"unicode_path_field",
     {{{"caf\x82.txt", "u", 0, 0x20, 0, std::nullopt,
        extraField(0x7075, "\x01" + littleEndian(ziparchive::crc32Of("caf\x82.txt"), 4) + "caf\xc3\xa9.txt")},
       {"caf\x82-2.txt", "v", 0, 0x20, 0, std::nullopt,
        extraField(0x7075, "\x01" + littleEndian(ziparchive::crc32Of("other"), 4) + "caf\xc3\xa9-2.txt")}}},
     Tree{{"caf\xc3\xa9.txt", "file:u"}, {"caf\x82-2.txt", "file:v"}},
     false},
};

class StoredNames : public ZipArchive, public testing::WithParamInterface<Stored> {};

TEST_P(StoredNames, ComeFromTheCentralDirectory)
{
    ASSERT_EQ(ziparchive::crc32Of("123456789"), 0xcbf43926u);  // the check value of CRC-32
    const Stored& c = GetParam();
    std::string bytes = rawArchive(c.archive);
    if (c.secondNamesTheFirst)
        bytes.replace(bytes.rfind("PK\1\2") + 42, 4, littleEndian(0, 4));
    writeFile(temp / "a.zip", bytes);
    EXPECT_EQ(extract(temp / "a.zip", temp / "out"), c.extracted.has_value()) << error;
    if (!c.extracted) {
        EXPECT_EQ(errors.size(), 1u) << error;
        EXPECT_FALSE(fs::exists(temp / "out"));
        return;
    }
    EXPECT_EQ(snapshot(temp / "out", false), *c.extracted);
    if (c.asUnzip) {
        run("cd " + quoted(temp.path()) + " && mkdir u && cd u && unzip -qq ../a.zip");
        EXPECT_EQ(snapshot(temp / "u", false), *c.extracted);
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, StoredNames, testing::ValuesIn(kStored),
                         [](const auto& info) { return std::string(info.param.what); });

// A central directory that cannot be read ends the extraction before anything is made; a place that
// holds no entry ends it there.
TEST_F(ZipArchive, ADamagedCentralDirectoryEndsTheExtraction)
{
    const std::string good = rawArchive({{{"a.txt", "a"}, {"b.txt", "b"}}});
    const size_t central = good.find("PK\1\2");
    const size_t second = good.find("PK\1\2", central + 4);
    const size_t end = good.rfind("PK\5\6");
    struct Damage {
        const char* what;
        std::string bytes;
        bool first;  // the first entry comes out before the failure
    };
    std::string longName = good;
    longName.replace(second + 28, 2, littleEndian(0xffff, 2));
    std::string nowhere = good;
    nowhere.replace(second + 42, 4, littleEndian(central - 1, 4));
    std::string noZip64 = good;
    noZip64.replace(second + 42, 4, littleEndian(0xffffffff, 4));
    std::string badExtra = good;
    badExtra.replace(second + 30, 2, littleEndian(3, 2));
    const Damage damages[] = {
        {"a record longer than the file", longName, false},
        {"a record cut by the end record", good.substr(0, second + 20) + good.substr(end), false},
        {"extra fields that do not fill their length", badExtra, false},
        {"a zip64 place without its field", noZip64, true},
        {"a place that holds no entry", nowhere, true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        writeFile(temp / "a.zip", damage.bytes);
        fs::remove_all(temp / "out");
        EXPECT_FALSE(extract(temp / "a.zip", temp / "out"));
        EXPECT_EQ(errors.size(), 1u) << error;
        if (damage.first)
            EXPECT_EQ(snapshot(temp / "out", false), (Tree{{"a.txt", "file:a"}}));
        else
            EXPECT_FALSE(fs::exists(temp / "out" / "a.txt"));
    }
}

// Entries made elsewhere than on Unix (no Unix permissions) get 0666 and 0777 less the umask, 0444
// and 0555 when read-only, as unzip gives them; an entry made on Unix keeps its permissions.
TEST_F(ZipArchive, EntriesWithoutUnixModesFollowTheUmask)
{
    writeFile(temp / "a.zip", rawArchive({{{"f.txt", "f", 0, 0x20},
                                           {"ro.txt", "r", 0, 0x21},
                                           {"d/", "", 0, 0x10},
                                           {"rod/", "", 0, 0x11},
                                           {"d/in.txt", "i", 11, 0x20},
                                           {"unix.txt", "u", 3, (S_IFREG | 0664u) << 16},
                                           {"unix-no-mode.txt", "n", 3, 0x20}}}));
    for (const mode_t mask : {077, 022}) {
        const std::string octal =
            "0" + std::to_string(mask >> 6 & 7) + std::to_string(mask >> 3 & 7) + std::to_string(mask & 7);
        SCOPED_TRACE(octal);
        const std::string out = "out" + octal;
        const mode_t before = umask(mask);
        const bool extracted = extract(temp / "a.zip", temp / out);
        const ToolRun unzipped = run("cd " + quoted(temp.path()) + " && mkdir u" + out + " && cd u" + out + " && umask "
                                     + octal + " && unzip -qq ../a.zip");
        umask(before);
        ASSERT_TRUE(extracted) << error;
        ASSERT_EQ(unzipped.status, 0) << unzipped.output;
        Tree tree = snapshot(temp / out);
        // unzip gives a Unix entry without a mode none at all (mode 000); here it follows the umask.
        const Tree fromUnzip = snapshot(temp / ("u" + out));
        EXPECT_EQ(tree.at("unix-no-mode.txt"), "file " + std::string(mask == 077 ? "600" : "644") + ":n");
        tree.erase("unix-no-mode.txt");
        Tree expected = fromUnzip;
        expected.erase("unix-no-mode.txt");
        EXPECT_EQ(tree, expected);
        if (mask == 077) {
            EXPECT_EQ(tree, (Tree{{"f.txt", "file 600:f"},
                                  {"ro.txt", "file 400:r"},
                                  {"d", "folder 700"},
                                  {"rod", "folder 500"},
                                  {"d/in.txt", "file 600:i"},
                                  {"unix.txt", "file 664:u"}}));
        }
    }
}

TEST_F(ZipArchive, WritesNothingUsableWithoutItsFolder)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    EXPECT_FALSE(ziparchive::zipFolder(temp / "missing" / "a.zip", temp / "src", std::nullopt));
    EXPECT_FALSE(ziparchive::zipFolder(temp / "a.zip", temp / "no such folder", std::nullopt));
}

TEST_F(ZipArchive, SkipsMacMetadataEntries)
{
    writeFile(temp / "pack" / "__MACOSX" / "src" / "._a.txt", "metadata");
    writeFile(temp / "pack" / "src" / "a.txt", "a\n");
    ASSERT_TRUE(runs("cd " + quoted(temp / "pack") + " && zip -q -r ../a.zip __MACOSX src"));
    ASSERT_TRUE(extract(temp / "a.zip", temp / "out")) << error;
    EXPECT_EQ(snapshot(temp / "out", false), (Tree{{"src", "folder"}, {"src/a.txt", "file:a\n"}}));
}

TEST_F(ZipArchive, RefusesWhatIsNoZipArchive)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    ASSERT_TRUE(runs("tar -cf " + quoted(temp / "tar.zip") + " -C " + quoted(temp.path()) + " src"));
    EXPECT_FALSE(extract(temp / "tar.zip", temp / "out"));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(temp / "out"));

    EXPECT_FALSE(extract(temp / "missing.zip", temp / "out2"));
    EXPECT_NE(error.find("missing.zip"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(temp / "out2"));
}

// An archive that a failing entry must not cost the file already in its place.
struct Damage {
    const char* what;
    std::optional<std::string> writtenWith;
    std::optional<std::string> readWith;
    bool corrupt;
};
void PrintTo(const Damage& c, std::ostream* out)
{
    *out << c.what;
}

class FailingEntry : public ZipArchive, public testing::WithParamInterface<Damage> {};

TEST_P(FailingEntry, LeavesTheExistingFileAsItWas)
{
    const Damage& c = GetParam();
    writeFile(temp / "src" / "data.txt", std::string(20000, 'n') + "new content\n");
    const fs::path archive = temp / "a.zip";
    ASSERT_TRUE(ziparchive::zipFolder(archive, temp / "src", c.writtenWith));
    if (c.corrupt) {
        // A byte in the middle of the first entry's data (after the local header and its fields).
        std::string bytes = readFile(archive);
        const size_t data = 30 + static_cast<uint8_t>(bytes[26]) + static_cast<uint8_t>(bytes[28]);
        bytes[data + 10] = static_cast<char>(bytes[data + 10] ^ 0x55);
        writeFile(archive, bytes);
    }
    const std::string mine = "the user's own file, which must survive\n";
    writeFile(temp / "out" / "src" / "data.txt", mine);

    EXPECT_FALSE(extract(archive, temp / "out", c.readWith));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(snapshot(temp / "out", false), (Tree{{"src", "folder"}, {"src/data.txt", "file:" + mine}}));
}

INSTANTIATE_TEST_SUITE_P(Damages, FailingEntry,
                         testing::Values(Damage{"wrong_password", "right", "wrong", false},
                                         Damage{"no_password", "right", std::nullopt, false},
                                         Damage{"corrupt_aes_data", "right", "right", true},
                                         Damage{"corrupt_deflate_data", std::nullopt, std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.what); });

struct Hostile {
    const char* what;
    std::function<std::vector<Entry>(const fs::path& box)> entries;
    bool userLinkOut = false;  // the destination already holds a link "out" to the outside folder
    // The destination already holds a private folder "private" (mode 0700, an old time).
    bool userFolder = false;
    // The extraction runs with the destination as its working folder.
    bool inDestination = false;
    // False: no entry is refused, but none may change what was there.
    bool refuses = true;
    std::function<void(const fs::path& dest)> check = nullptr;
    // The lines of entries that cannot be made in their place; none: each line is a refusal.
    std::function<std::vector<std::string>(const fs::path& dest)> skips = nullptr;
};
void PrintTo(const Hostile& c, std::ostream* out)
{
    *out << c.what;
}

// The one line of an entry that cannot be made: "<what> <destination>/<name>: <reason>".
std::function<std::vector<std::string>(const fs::path& dest)> skipLine(const std::string& what, const std::string& name,
                                                                       const std::string& reason)
{
    return [=](const fs::path& dest) {
        return std::vector<std::string>{what + " " + (dest / name).string() + ": " + reason};
    };
}

const Hostile kHostile[] = {
    {"dot_dot",
     [](auto&) {
         return std::vector<Entry>{file("ok.txt", "ok"), file("../outside/x", "evil")};
     },
     false},
    {"dot_dot_inside", [](auto&) { return std::vector<Entry>{file("a/../../outside/x", "evil")}; }, false},
    {"absolute", [](auto& box) { return std::vector<Entry>{file((box / "outside" / "x").string(), "evil")}; }, false},
    {"link_out_and_through",
     [](auto& box) {
         return std::vector<Entry>{link("lnk", (box / "outside").string()), file("lnk/x", "evil")};
     },
     false},
    {"relative_link_out",
     [](auto&) {
         return std::vector<Entry>{link("lnk", "../outside"), file("lnk/x", "evil")};
     },
     false},
    // A link that climbs through a link inside: made after that link, or before it, where the
    // folder it names is still missing and its ".." look harmless; relative and absolute.
    {"link_out_through_a_link_inside",
     [](auto&) {
         return std::vector<Entry>{link("here", "."), link("lnk", "here/here/../outside"), file("lnk/x", "evil")};
     },
     false},
    {"link_out_through_a_later_link",
     [](auto&) {
         return std::vector<Entry>{link("lnk", "here/here/../outside"), link("here", "."), file("lnk/x", "evil")};
     },
     false},
    {"absolute_link_out_through_a_link_inside",
     [](auto& box) {
         return std::vector<Entry>{link("here", "."), link("lnk", (box / "dest" / "here/here/../outside").string()),
                                   file("lnk/x", "evil")};
     },
     false},
    {"absolute_link_out_through_a_later_link",
     [](auto& box) {
         return std::vector<Entry>{link("lnk", (box / "dest" / "here/here/../outside").string()), link("here", "."),
                                   file("lnk/x", "evil")};
     },
     false},
    // The same from a sub-folder, the link made first: its leading ".." climb only to the destination.
    {"nested_link_out_through_a_later_link",
     [](auto&) {
         return std::vector<Entry>{link("sub/lnk", "../here/here/../outside"), link("here", "."),
                                   file("sub/lnk/x", "evil")};
     },
     false},
    // A later link that climbs itself.
    {"later_link_climbs",
     [](auto&) {
         return std::vector<Entry>{link("lnk", "up/outside"), link("up", "..")};
     },
     false},
    {"through_an_existing_link", [](auto&) { return std::vector<Entry>{file("out/x", "evil")}; }, true},
    // Links in a circle: the walk gives up after a fixed number of links.
    {"link_loop",
     [](auto&) {
         return std::vector<Entry>{link("a", "b"), link("b", "a"), file("a/x", "evil")};
     },
     false},
    // Only files, folders and links: no device an unprivileged user could then open, no FIFO that
    // would hold a reader.
    {"block_device", [](auto&) { return std::vector<Entry>{special("disk", S_IFBLK | 0666)}; }, false},
    {"char_device", [](auto&) { return std::vector<Entry>{special("mem", S_IFCHR | 0666)}; }, false},
    // The archive library itself hands a FIFO entry over as an empty regular file.
    {"fifo", [](auto&) { return std::vector<Entry>{special("pipe", S_IFIFO | 0666)}; }, false, false, false, false,
     [](const fs::path& dest) { EXPECT_EQ(snapshot(dest).at("pipe"), "file 666:"); }},
    {"socket", [](auto&) { return std::vector<Entry>{special("socket", S_IFSOCK | 0666)}; }, false},
    // A folder that was there keeps its mode and times; one the archive makes takes its mode, but
    // no set-user-ID, set-group-ID or sticky bit.
    {"existing_folder",
     [](auto&) {
         return std::vector<Entry>{folder("private/", 0777), folder("./private/", 0), folder("made/", 07777)};
     },
     false, true, false, false,
     [](const fs::path& dest) {
         struct stat st {};
         ASSERT_EQ(lstat((dest / "made").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0777u);
     }},
    // An entry that cannot be made in its place is skipped, as unzip and 7z skip it: an item of
    // another kind in the way, a name longer than a folder allows.
    {.what = "file_in_the_way_of_a_folder",
     .entries =
         [](auto&) {
             return std::vector<Entry>{file("p", "p"), file("p/q.txt", "q")};
         },
     .check = [](const fs::path& dest) { EXPECT_EQ(readFile(dest / "p"), "p"); },
     .skips = skipLine("cannot create", "p", "Not a directory")},
    {.what = "folder_in_the_way_of_a_file",
     .entries =
         [](auto&) {
             return std::vector<Entry>{folder("c/", 0755), file("c", "c")};
         },
     .skips = skipLine("cannot replace", "c", "Is a directory")},
    {.what = "folder_in_the_way_of_a_link",
     .entries =
         [](auto&) {
             return std::vector<Entry>{folder("c/", 0755), link("c", "after.txt")};
         },
     .skips = skipLine("cannot create", "c", "Is a directory")},
    {.what = "file_name_too_long",
     .entries = [](auto&) { return std::vector<Entry>{file(std::string(256, 'n'), "n")}; },
     .skips = skipLine("cannot replace", std::string(256, 'n'), "File name too long")},
    {.what = "folder_name_too_long",
     .entries = [](auto&) { return std::vector<Entry>{file(std::string(256, 'n') + "/x.txt", "x")}; },
     .skips = skipLine("cannot create", std::string(256, 'n'), "File name too long")},
    // A link through the extracting process's own working folder: inside for it, elsewhere for any
    // other program.
    {"magic_link",
     [](auto&) {
         return std::vector<Entry>{folder("sub/", 0755), link("cwdlink", "/proc/self/cwd/sub"),
                                   file("cwdlink/x", "evil")};
     },
     false, false, true},
};

class HostileArchive : public ZipArchive, public testing::WithParamInterface<Hostile> {};

// The links below root, the folder walk not following them, that resolve to a place outside root.
std::vector<std::string> linksOut(const fs::path& root, const std::string& except)
{
    std::vector<std::string> out;
    const fs::path real = fs::canonical(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (!it->is_symlink() || path.lexically_relative(root) == except)
            continue;
        std::error_code loop;
        const fs::path target = fs::weakly_canonical(path, loop);
        if (loop)
            continue;  // leads nowhere
        if (std::mismatch(real.begin(), real.end(), target.begin(), target.end()).first != real.end())
            out.push_back(path.lexically_relative(root).string() + " -> " + target.string());
    }
    return out;
}

// Each item below root with its kind, mode and modification time, links not followed.
std::map<std::string, std::string> attributesBelow(const fs::path& root)
{
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        lstat(it->path().c_str(), &st);
        items[it->path().lexically_relative(root).string()] = std::to_string(st.st_mode) + " "
                                                              + std::to_string(st.st_mtim.tv_sec) + "."
                                                              + std::to_string(st.st_mtim.tv_nsec);
    }
    return items;
}

// Runs the extraction in another working folder, and goes back.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST_P(HostileArchive, WritesNothingOutsideTheDestination)
{
    const Hostile& c = GetParam();
    const fs::path box = temp.path();
    writeFile(box / "outside" / "secret", "untouched\n");
    fs::create_directories(box / "dest");
    if (c.userLinkOut)
        fs::create_symlink(box / "outside", box / "dest" / "out");
    if (c.userFolder) {
        writeFile(box / "dest" / "private" / "mine.txt", "mine");
        fs::permissions(box / "dest" / "private", fs::perms(0700));
        const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
        ASSERT_EQ(utimensat(AT_FDCWD, (box / "dest" / "private").c_str(), times, 0), 0);
    }
    const auto there = attributesBelow(box / "dest");
    // A harmless entry last: the refused ones before it do not stop the extraction.
    std::vector<Entry> entries = c.entries(box);
    entries.push_back(file("after.txt", "after"));
    writeArchive(box / "evil.zip", entries);
    // The names reach the archive as written (an independent reader sees them).
    std::vector<std::string> names;
    for (const Entry& entry : entries)
        names.push_back(entry.name);
    EXPECT_EQ(unzipNames(box / "evil.zip"), names);
    const Tree before = snapshot(box / "outside");

    {
        std::optional<WorkingFolder> inDestination;
        if (c.inDestination)
            inDestination.emplace(box / "dest");
        EXPECT_EQ(extract(box / "evil.zip", box / "dest"), !c.refuses) << error;
    }
    EXPECT_EQ(errors.empty(), !c.refuses);
    if (c.skips)
        EXPECT_EQ(errors, c.skips(box / "dest"));
    else
        for (const std::string& line : errors)
            EXPECT_NE(line.find(": refused: "), std::string::npos) << line;
    EXPECT_EQ(snapshot(box / "outside"), before);
    EXPECT_EQ(snapshot(box, false).count("x"), 0u);
    EXPECT_EQ(linksOut(box / "dest", c.userLinkOut ? "out" : ""), std::vector<std::string>{});
    EXPECT_EQ(readFile(box / "dest" / "after.txt"), "after");
    const Tree extracted = snapshot(box / "dest", false);
    EXPECT_EQ(std::count_if(extracted.begin(), extracted.end(), [](auto& item) { return item.second == "other"; }), 0);
    // What was there keeps its kind, mode and times (files an entry replaces aside).
    const auto now = attributesBelow(box / "dest");
    for (const auto& [name, attributes] : there)
        EXPECT_EQ(now.count(name) ? now.at(name) : "gone", attributes) << name;
    if (c.check)
        c.check(box / "dest");
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchive, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.what); });

// Entries skipped, refused or not made, have a line each up to a hundred; one line counts the rest.
TEST_F(ZipArchive, AHundredSkippedEntriesHaveALineEachAndOneCountsTheRest)
{
    std::vector<Entry> entries{file("p", "p")};
    for (int i = 0; i < 120; ++i)
        entries.push_back(file("p/q" + std::to_string(i) + ".txt", "q"));
    for (int i = 0; i < 30; ++i)
        entries.push_back(special("dev" + std::to_string(i), S_IFCHR | 0666));
    entries.push_back(file("after.txt", "after"));
    writeArchive(temp / "a.zip", entries);
    EXPECT_FALSE(extract(temp / "a.zip", temp / "out"));
    std::vector<std::string> expected(100, "cannot create " + (temp / "out" / "p").string() + ": Not a directory");
    expected.push_back("50 more entries skipped");
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(snapshot(temp / "out", false), (Tree{{"p", "file:p"}, {"after.txt", "file:after"}}));
}

TEST_F(ZipArchive, LinksInsideAreWrittenAndWrittenThrough)
{
    writeArchive(temp / "a.zip",
                 {file("sub/keep.txt", "keep"), link("in", "sub"), file("in/through.txt", "through"),
                  link("to-file", "sub/keep.txt"), link("abs", (temp / "real" / "sub").string()),
                  file("abs/through-abs.txt", "through abs"), link("alias", (temp / "dest" / "sub").string()),
                  file("alias/through-alias.txt", "through alias")});
    // The destination is reached through a link of its own: that is no way out. Absolute targets
    // may name it by its real path or by the path given, as text.
    fs::create_directories(temp / "real");
    fs::create_symlink(temp / "real", temp / "dest");
    EXPECT_TRUE(extract(temp / "a.zip", temp / "dest")) << error;
    EXPECT_EQ(snapshot(temp / "real", false), (Tree{{"sub", "folder"},
                                                    {"sub/keep.txt", "file:keep"},
                                                    {"sub/through.txt", "file:through"},
                                                    {"sub/through-abs.txt", "file:through abs"},
                                                    {"sub/through-alias.txt", "file:through alias"},
                                                    {"in", "link:sub"},
                                                    {"to-file", "link:sub/keep.txt"},
                                                    {"abs", "link:" + (temp / "real" / "sub").string()},
                                                    {"alias", "link:" + (temp / "dest" / "sub").string()}}));
}

// A destination given through a procfs has no given path of its own for absolute targets: through
// /proc/self/cwd or /dev/fd, the same text leads every other process elsewhere. The link is refused;
// the entry after it comes out.
TEST_F(ZipArchive, AGivenPathThroughAProcfsNamesNothing)
{
    fs::create_directories(temp / "real");
    fs::create_symlink("/proc/self/cwd", temp / "cwd");
    const platform::Descriptor tempFolder(open(temp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(tempFolder.valid());
    const WorkingFolder inTemp(temp.path());
    for (const std::string& given :
         {std::string("/proc/self/cwd/real"), "/dev/fd/" + std::to_string(tempFolder.get()) + "/real",
          (temp / "cwd" / "real").string()}) {
        SCOPED_TRACE(given);
        writeArchive(temp / "a.zip", {link("l", given + "/sub"), file("after.txt", "after")});
        EXPECT_FALSE(extract(temp / "a.zip", given));
        EXPECT_EQ(errors, std::vector<std::string>{"l: refused: the link points outside the destination"});
        EXPECT_EQ(snapshot(temp / "real", false), (Tree{{"after.txt", "file:after"}}));
    }
}

// Another program swaps the entry's folder for a link out once the extraction has reached it and
// before the entry is made there: the entry lands in the folder reached, now elsewhere inside.
struct Swapped {
    const char* what;
    Entry entry;
    std::string made;  // what snapshot shows for it
};
void PrintTo(const Swapped& c, std::ostream* out)
{
    *out << c.what;
}

class SwappedFolder : public ZipArchive, public testing::WithParamInterface<Swapped> {};

TEST_P(SwappedFolder, TheEntryLandsInTheFolderReached)
{
    const Swapped& c = GetParam();
    const fs::path box = temp.path();
    writeFile(box / "outside" / "secret", "untouched\n");
    fs::permissions(box / "outside", fs::perms(0700));
    writeArchive(box / "a.zip", {folder("sub/", 0755), c.entry, file("after.txt", "after")});
    ziparchive::observeReachedEntries([&](const std::string& name) {
        if (name != c.entry.name)
            return;
        fs::rename(box / "dest" / "sub", box / "dest" / "moved");
        fs::create_symlink(box / "outside", box / "dest" / "sub");
    });
    extract(box / "a.zip", box / "dest");
    ziparchive::observeReachedEntries(nullptr);

    EXPECT_EQ(snapshot(box / "outside", false), (Tree{{"secret", "file:untouched\n"}}));
    EXPECT_EQ(snapshot(box / "dest" / "moved", false), (Tree{{"x", c.made}}));
    EXPECT_EQ(readFile(box / "dest" / "after.txt"), "after");
    // The folders made for the entries have gone from their places: their attributes are not set.
    ASSERT_EQ(errors.size(), 1u) << error;
    EXPECT_EQ(errors[0].rfind("the attributes of " + (box / "dest" / "sub").string(), 0), 0u) << error;
    EXPECT_NE(errors[0].find(" cannot be set: the folder was moved"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Entries, SwappedFolder,
                         testing::Values(Swapped{"file", file("sub/x", "data"), "file:data"},
                                         Swapped{"folder", folder("sub/x/", 0755), "folder"},
                                         Swapped{"link", link("sub/x", "y"), "link:y"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

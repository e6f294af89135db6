// The ZIP actions through the shell contract: each action only queues its task; the task answers
// once with the command's callback identifier, OK with the archive's path or nothing, or ERROR with
// the action's fixed text and the cause in the system log. Locations are file URLs, converted by
// the file-system plugin under "File" or, without one, by the actions' own fallback.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CommandDelegate.h"
#include "DataDescription.h"
#include "FileSystemPlugin.h"
#include "FileUrl.h"
#include "QorAppZip.h"
#include "RecordingLog.h"
#include "ZipTestSupport.h"

namespace {

using namespace ziptest;

const std::string kZipError = "Error occurred during zipping";
const std::string kUnzipError = "Error occurred during unzipping";

// Keeps the tasks until the test runs them, and records every result sent.
class TaskDelegate final : public shell::CommandDelegate {
public:
    explicit TaskDelegate(bool withFilePlugin)
    {
        if (withFilePlugin)
            files_ = std::make_unique<FileSystemPlugin>();
    }

    shell::Plugin* getCommandInstance(const std::string& name) override
    {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        return lower == "file" ? files_.get() : nullptr;
    }
    std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
    void sendPluginResult(const shell::PluginResult& result, const std::string& callbackId) override
    {
        std::lock_guard lock(mutex_);
        results.emplace_back(result, callbackId);
    }
    void runInBackground(std::function<void()> task) override { tasks.push_back(std::move(task)); }

    // Runs the queued tasks at the same time, each on a thread of its own.
    void runTasks()
    {
        std::vector<std::thread> threads;
        for (auto& task : tasks)
            threads.emplace_back(std::move(task));
        for (auto& thread : threads)
            thread.join();
        tasks.clear();
    }

    std::vector<std::function<void()>> tasks;
    std::vector<std::pair<shell::PluginResult, std::string>> results;

private:
    std::unique_ptr<FileSystemPlugin> files_;
    std::mutex mutex_;
};

using Action = void (QorAppZip::*)(const shell::InvokedCommand&);

class ZipActions : public testing::TestWithParam<bool> {
protected:
    ZipActions() : delegate(GetParam()) { plugin.setCommandDelegate(&delegate); }

    // Calls the action, checks that it answered nothing yet, runs its task and gives the one answer.
    shell::PluginResult call(Action action, shell::List arguments)
    {
        const std::string callbackId = "QorAppZip:" + std::to_string(++calls);
        (plugin.*action)(shell::InvokedCommand(callbackId, "QorAppZip", "action", std::move(arguments)));
        EXPECT_TRUE(delegate.results.empty()) << "answered before its task ran";
        EXPECT_EQ(delegate.tasks.size(), 1u);
        delegate.runTasks();
        EXPECT_EQ(delegate.results.size(), 1u);
        EXPECT_EQ(delegate.results.at(0).second, callbackId);
        const shell::PluginResult result = delegate.results.at(0).first;
        delegate.results.clear();
        return result;
    }

    std::string url(const fs::path& path) const { return filesystem::fileUrlForPath(path.string()); }

    bool logged(const std::string& prefix) const
    {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
    }

    // The log's error lines, in their order.
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> errors;
        for (const std::string& line : log.lines())
            if (line.rfind("Error", 0) == 0)
                errors.push_back(line);
        return errors;
    }

    RecordingLog log;
    TempFolder temp;
    TaskDelegate delegate;
    QorAppZip plugin;
    int calls = 0;
};

TEST_P(ZipActions, ToZipAnswersThePathAndUnZipRestoresTheTree)
{
    makeSampleTree(temp / "base" / "src");
    for (const std::string password : {"", "pass wörd"}) {
        SCOPED_TRACE("password '" + password + "'");
        const fs::path dest = temp / ("dest" + std::to_string(password.size()));
        const shell::PluginResult zipped =
            call(&QorAppZip::toZip, {url(temp / "base"), "src", url(dest), "new/deeper", "a.zip", password});
        const std::string archive = (dest / "new" / "deeper" / "a.zip").string();
        EXPECT_EQ(zipped.status(), shell::CommandStatusOK);
        EXPECT_EQ(zipped.payload(), shell::Value(archive));
        const ToolRun listing = run("7z l -slt -p" + quoted(password) + " " + quoted(archive));
        EXPECT_EQ(listing.output.find("Encrypted = +") != std::string::npos, !password.empty()) << listing.output;

        const shell::PluginResult unzipped =
            call(&QorAppZip::unZip, {url(dest), "new/deeper", "a.zip", password, url(temp), "out" + password});
        EXPECT_EQ(unzipped.status(), shell::CommandStatusOK);
        EXPECT_TRUE(unzipped.payload().isNull());
        EXPECT_EQ(snapshot(temp / ("out" + password) / "src"), snapshot(temp / "base" / "src"));
    }
    // The home folder, as data.
    EXPECT_TRUE(logged(ziparchive::dataDescription(g_get_home_dir())));
    EXPECT_FALSE(logged("Error"));
}

TEST_P(ZipActions, FailuresAnswerTheFixedTextAndLogTheCause)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    ASSERT_EQ(call(&QorAppZip::toZip, {url(temp), "src", url(temp), "", "good.zip", "right"}).status(),
              shell::CommandStatusOK);
    writeFile(temp / "out" / "src" / "a.txt", "mine\n");
    const std::string web = "https://example.org/files";
    struct Case {
        const char* what;
        Action action;
        shell::List arguments;
        std::string logPrefix;  // empty: nothing logged
    };
    const Case cases[] = {
        {"toZip, five arguments",
         &QorAppZip::toZip,
         {url(temp), "src", url(temp), "d", "a.zip"},
         kZipError + " - RangeException: "},
        {"toZip, a number",
         &QorAppZip::toZip,
         {url(temp), "src", url(temp), "d", 7, ""},
         kZipError + " - InvalidArgumentException: "},
        {"unZip, three arguments", &QorAppZip::unZip, {url(temp), "", "good.zip"}, kUnzipError + " - RangeException: "},
        {"unZip, missing archive",
         &QorAppZip::unZip,
         {url(temp), "", "missing.zip", "", url(temp), "out"},
         kUnzipError + " - "},
        {"unZip, wrong password",
         &QorAppZip::unZip,
         {url(temp), "", "good.zip", "wrong", url(temp), "out"},
         kUnzipError + " - "},
        {"toZip, missing source", &QorAppZip::toZip, {url(temp), "nothing", url(temp), "d", "a.zip", ""}, ""},
        {"toZip, web source", &QorAppZip::toZip, {web, "src", url(temp), "never", "a.zip", ""}, ""},
        {"toZip, web destination", &QorAppZip::toZip, {url(temp), "src", web, "d", "a.zip", ""}, ""},
        {"unZip, web archive",
         &QorAppZip::unZip,
         {web, "", "good.zip", "right", url(temp), "never"},
         kUnzipError + " - no local path for " + web},
        {"unZip, web destination",
         &QorAppZip::unZip,
         {url(temp), "", "good.zip", "right", web, "d"},
         kUnzipError + " - no local path for " + web},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = log.lines().size();
        const shell::PluginResult result = call(c.action, c.arguments);
        EXPECT_EQ(result.status(), shell::CommandStatusError);
        const std::string& text = c.action == &QorAppZip::toZip ? kZipError : kUnzipError;
        EXPECT_EQ(result.payload(), shell::Value(text));
        std::vector<std::string> lines = log.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        const auto errors = std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("Error", 0) == 0; });
        if (c.logPrefix.empty()) {
            EXPECT_EQ(errors, 0);
        } else {
            ASSERT_EQ(errors, 1);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(c.logPrefix, 0) == 0; }))
                << c.logPrefix;
        }
    }
    // Nothing was made where a location had no path, and the failed extraction kept the file.
    EXPECT_FALSE(fs::exists(temp / "never"));
    EXPECT_TRUE(fs::is_directory(temp / "d"));  // made before zipping failed for want of a source
    EXPECT_EQ(readFile(temp / "out" / "src" / "a.txt"), "mine\n");
}

// Links that point out of the folder, packed as they are, are each refused and logged when the
// archive is unpacked; every other entry, before and after them, is extracted.
TEST_P(ZipActions, UnZipSkipsEachRefusedEntryAndExtractsTheRest)
{
    writeFile(temp / "src" / "a.txt", "a\n");
    fs::create_symlink(temp / "elsewhere", temp / "src" / "abs");
    writeFile(temp / "src" / "m.txt", "m\n");
    fs::create_symlink("../../elsewhere", temp / "src" / "up");
    writeFile(temp / "src" / "z.txt", "z\n");
    ASSERT_EQ(call(&QorAppZip::toZip, {url(temp), "src", url(temp), "", "links.zip", ""}).status(),
              shell::CommandStatusOK);

    const shell::PluginResult result = call(&QorAppZip::unZip, {url(temp), "", "links.zip", "", url(temp), "out"});
    EXPECT_EQ(result.status(), shell::CommandStatusError);
    EXPECT_EQ(result.payload(), shell::Value(kUnzipError));
    EXPECT_EQ(errorLines(), (std::vector<std::string>{
                                kUnzipError + " - src/abs: refused: the link points outside the destination",
                                kUnzipError + " - src/up: refused: the link points outside the destination",
                            }));
    EXPECT_EQ(
        snapshot(temp / "out", false),
        (Tree{{"src", "folder"}, {"src/a.txt", "file:a\n"}, {"src/m.txt", "file:m\n"}, {"src/z.txt", "file:z\n"}}));
}

// Device, FIFO and socket entries are never made: each is refused and logged like any refused entry,
// and the entries after it are extracted.
TEST_P(ZipActions, UnZipMakesNoDeviceAndGoesOn)
{
    writeArchive(temp / "devices.zip", {file("a.txt", "a\n"), special("disk", S_IFBLK | 0666),
                                        special("tty", S_IFCHR | 0666), file("z.txt", "z\n")});
    const shell::PluginResult result = call(&QorAppZip::unZip, {url(temp), "", "devices.zip", "", url(temp), "out"});
    EXPECT_EQ(result.status(), shell::CommandStatusError);
    EXPECT_EQ(result.payload(), shell::Value(kUnzipError));
    EXPECT_EQ(errorLines(), (std::vector<std::string>{
                                kUnzipError + " - disk: refused: the entry is neither a file, a folder nor a link",
                                kUnzipError + " - tty: refused: the entry is neither a file, a folder nor a link",
                            }));
    EXPECT_EQ(snapshot(temp / "out", false), (Tree{{"a.txt", "file:a\n"}, {"z.txt", "file:z\n"}}));
}

// An entry that cannot be made in its place is skipped and logged like a refused entry, in the
// archive's order, and the entries after it are extracted.
TEST_P(ZipActions, UnZipSkipsWhatCannotBeMadeAndGoesOn)
{
    writeArchive(temp / "skips.zip",
                 {file("p", "p\n"), file("p/q.txt", "q\n"), special("disk", S_IFBLK | 0666), file("z.txt", "z\n")});
    const shell::PluginResult result = call(&QorAppZip::unZip, {url(temp), "", "skips.zip", "", url(temp), "out"});
    EXPECT_EQ(result.status(), shell::CommandStatusError);
    EXPECT_EQ(result.payload(), shell::Value(kUnzipError));
    EXPECT_EQ(errorLines(), (std::vector<std::string>{
                                kUnzipError + " - cannot create " + (temp / "out" / "p").string() + ": Not a directory",
                                kUnzipError + " - disk: refused: the entry is neither a file, a folder nor a link",
                            }));
    EXPECT_EQ(snapshot(temp / "out", false), (Tree{{"p", "file:p\n"}, {"z.txt", "file:z\n"}}));
}

// The destination of toZip is joined to its base URL before the conversion, so the file URL rules
// apply to its relative part; every other relative part is joined to a path as it stands.
TEST_P(ZipActions, RelativePartsJoinInTheirOrder)
{
    writeFile(temp / "x%41 y" / "a.txt", "a\n");
    const shell::PluginResult zipped =
        call(&QorAppZip::toZip, {url(temp), "x%41 y", url(temp), "made%20here#part?x", "a%42.zip", ""});
    const fs::path archive = temp / "made here" / "a%42.zip";
    EXPECT_EQ(zipped.payload(), shell::Value(archive.string()));
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_EQ(run("unzip -Z1 " + quoted(archive)).output, "x%41 y/a.txt\n");

    const shell::PluginResult query =
        call(&QorAppZip::toZip, {url(temp), "x%41 y", url(temp), "asked?q=1", "q.zip", ""});
    EXPECT_EQ(query.payload(), shell::Value((temp / "asked" / "q.zip").string()));

    ASSERT_EQ(call(&QorAppZip::unZip, {url(temp), "made here", "a%42.zip", "", url(temp), "to%20#x"}).status(),
              shell::CommandStatusOK);
    EXPECT_EQ(readFile(temp / "to%20#x" / "x%41 y" / "a.txt"), "a\n");
}

TEST_P(ZipActions, TwoActionsRunAtOnce)
{
    makeSampleTree(temp / "one");
    makeSampleTree(temp / "two");
    ASSERT_EQ(call(&QorAppZip::toZip, {url(temp), "two", url(temp), "", "two.zip", "pw"}).status(),
              shell::CommandStatusOK);
    plugin.toZip(shell::InvokedCommand("z", "QorAppZip", "toZip", {url(temp), "one", url(temp), "", "one.zip", ""}));
    plugin.unZip(shell::InvokedCommand("u", "QorAppZip", "unZip", {url(temp), "", "two.zip", "pw", url(temp), "out"}));
    delegate.runTasks();
    ASSERT_EQ(delegate.results.size(), 2u);
    for (const auto& [result, callbackId] : delegate.results)
        EXPECT_EQ(result.status(), shell::CommandStatusOK) << callbackId;
    EXPECT_EQ(run("7z t " + quoted(temp / "one.zip")).status, 0);
    EXPECT_EQ(snapshot(temp / "out" / "two"), snapshot(temp / "two"));
}

INSTANTIATE_TEST_SUITE_P(FilePlugin, ZipActions, testing::Bool(),
                         [](const auto& info) { return info.param ? "configured" : "absent"; });

}  // namespace

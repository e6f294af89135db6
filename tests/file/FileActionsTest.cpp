// The file and folder actions through scripted panels, on real files in a temporary home: answers,
// log lines and what is on disk afterwards. Paths in the tables use the placeholders {work} (the
// test's files), {out} (an empty folder), {caches} (the user's cache folder), {cache} and {storage}
// (the application's folders).
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ApplicationFolders.h"
#include "CommandDelegate.h"
#include "FolderContents.h"
#include "QorAppFile.h"
#include "RecordingLog.h"
#include "ScriptEncoding.h"
#include "ScriptedPanels.h"
#include "TemporaryHome.h"

namespace shell {
// Lives in namespace shell because GoogleTest finds PrintTo through the namespace of the
// argument's type. Failed comparisons then show the value as script text.
void PrintTo(const Value& value, std::ostream* out)
{
    *out << toScriptLiteral(value);
}
}  // namespace shell

namespace {

namespace fs = std::filesystem;

using Action = void (QorAppFile::*)(const shell::InvokedCommand&);
using Answer = std::optional<std::vector<std::string>>;  // a panel's scripted answer; none cancels

// Works in both directions: write removes the path when given this as content, and contentOf
// returns it when nothing is there. A table can so ask for absence and check it with ordinary
// strings.
constexpr const char* kAbsent = "<absent>";

// Records every result sent.
class RecordingDelegate final : public shell::CommandDelegate {
public:
    // The two lookups answer nothing, since the actions under test need only the result and
    // background calls below.
    shell::Plugin* getCommandInstance(const std::string&) override { return nullptr; }
    std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
    void sendPluginResult(const shell::PluginResult& result, const std::string& callbackId) override
    {
        results.emplace_back(result, callbackId);
    }
    // Runs the task at once on the calling thread, so the result is already recorded when the
    // action returns and the tests need no waiting.
    void runInBackground(std::function<void()> task) override { task(); }

    // Keeps the callback id next to each result, so that call can check both the number of answers
    // and where they went.
    std::vector<std::pair<shell::PluginResult, std::string>> results;
};

// The braces belong to the names. Without the closing one, {cache} would also match the beginning
// of {caches} and leave a stray letter behind.
std::map<std::string, std::string> placeholders()
{
    const fs::path root = testhome::root();
    return {{"{work}", (root / "work").string()},
            {"{out}", (root / "out").string()},
            {"{caches}", (root / "cache").string()},
            {"{cache}", filesystem::applicationCacheFolder()},
            {"{storage}", filesystem::applicationStorageFolder()}};
}

// Replaces each occurrence of each placeholder. The search goes on behind the inserted value, so a
// value that contained its own placeholder could not make the loop endless. Text without
// placeholders comes back unchanged.
std::string expand(std::string text)
{
    for (const auto& [name, value] : placeholders())
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// Walks nested lists and dictionaries and expands the texts in them. Dictionary keys are kept as
// they are, and values of other kinds, such as numbers and booleans, are returned unchanged.
shell::Value expand(const shell::Value& value)
{
    switch (value.kind()) {
    case shell::Value::Kind::Text:
        return expand(value.text());
    case shell::Value::Kind::List: {
        shell::List list;
        for (const shell::Value& element : value.list())
            list.push_back(expand(element));
        return list;
    }
    case shell::Value::Kind::Dictionary: {
        shell::Dictionary dictionary;
        for (const auto& [key, element] : value.dictionary())
            dictionary.emplace(key, expand(element));
        return dictionary;
    }
    default:
        return value;
    }
}

// Goes through the Value overload, so that argument lists and nested lists follow the same rules.
shell::List expand(const shell::List& list)
{
    return expand(shell::Value(list)).list();
}

// Existence is judged on the entry itself, so a dangling link does not count as absent. Reading
// follows the link: {out}/dir/link gives "I", the content of the inner.txt beside it.
std::string contentOf(const fs::path& path)
{
    if (!fs::exists(fs::symlink_status(path)))
        return kAbsent;
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Prepares one path for a test. kAbsent removes a file or a whole folder; other content replaces
// the file, and missing parent folders are made first, so a table row can name a deep path
// directly.
void write(const fs::path& path, const std::string& content)
{
    if (content == kAbsent) {
        fs::remove_all(path);
        return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// Every item under the folder with its content (folders and links by kind), for "nothing changed".
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Links are asked about first, because is_directory follows them and would record a link
        // to a folder as a folder. The link's target is part of the record, so a redirected link
        // counts as a change.
        const std::string kind = entry.is_symlink()     ? "link " + fs::read_symlink(entry).string()
                                 : entry.is_directory() ? "folder"
                                                        : contentOf(entry.path());
        items[entry.path().string()] = kind;
    }
    return items;
}

// Rebuilds the user's folders before each test and offers call to run one action against them. The
// plugin reaches the test through the recording delegate, the scripted panels and the log, so a
// test sets up panel answers first, then calls, then looks at results and files.
class FileActions : public testing::Test {
protected:
    void SetUp() override
    {
        const fs::path root = testhome::root();
        // Clearing happens at the start and not at the end, so what a test leaves behind does not
        // matter to the next one. The root folder itself stays.
        for (const char* folder : {"work", "out", "cache", "data"})
            fs::remove_all(root / folder);
        fs::create_directories(filesystem::applicationCacheFolder());
        fs::create_directories(filesystem::applicationStorageFolder());
        fs::create_directories(root / "out");
        write(root / "work/a.txt", "A");
        write(root / "work/b.txt", "B");
        // Same name as work/a.txt but other content, so that the tables can show which of two
        // equally named sources ended up at the target.
        write(root / "work/sub/a.txt", "other A");
        write(root / "work/dir/inner.txt", "I");
        // A relative link, which still leads to the inner.txt beside it after the whole folder has
        // been copied elsewhere.
        fs::create_symlink("inner.txt", root / "work/dir/link");
    }

    // Runs the action once and checks that it answered exactly once, to the command's callback.
    shell::PluginResult call(Action action, const shell::List& arguments)
    {
        // Declared before the plugin, so it is destroyed after it. The plugin holds a plain
        // pointer to this delegate.
        RecordingDelegate delegate;
        QorAppFile plugin;
        plugin.setCommandDelegate(&delegate);
        (plugin.*action)(shell::InvokedCommand("callback-7", "QorAppFile", "action", expand(arguments)));
        // This check does not stop the test, so an action that never answered needs the fallback
        // below: status 0, which none of the tables expects.
        EXPECT_EQ(delegate.results.size(), 1u);
        if (delegate.results.empty())
            return shell::PluginResult(0);
        EXPECT_EQ(delegate.results.front().second, "callback-7");
        return delegate.results.front().first;
    }

    // GoogleTest builds a new fixture object for each test, so the log and the panel answers start
    // afresh each time.
    RecordingLog log;
    apptest::ScriptedPanels panels;
};

// Log lines compare exactly; an expected line ending in "*" compares as a prefix.
void expectLog(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    // Stops here when the counts differ, because the loop indexes actual by the length of
    // expected. The whole log is printed to show which line is missing or extra.
    ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string line = expand(expected[i]);
        // The star is for lines that end in text from the library, which may vary. "filesystem
        // error: *" compares the 18 characters before the star and ignores the rest.
        if (!line.empty() && line.back() == '*')
            EXPECT_EQ(actual[i].substr(0, line.size() - 1), line.substr(0, line.size() - 1)) << "line " << i;
        else
            EXPECT_EQ(actual[i], line) << "line " << i;
    }
}

// One row of the action table: what to set up, what to call and what must be seen afterwards.
// Paths and texts may hold placeholders, which are expanded when the test runs and not when the
// table is built.
struct ActionCase {
    const char* what;
    Action action;
    shell::List arguments;
    // One entry for each panel the action should open, in order. An empty list means that it must
    // open none, as the number of panels asked for is compared with it.
    std::vector<Answer> panels;
    std::vector<std::pair<std::string, std::string>> before;  // path, content (kAbsent removes)
    // In these tables 1 is the success status and 9 the error status. A cancelled panel counts as
    // success.
    uint32_t status;
    shell::Value payload;
    // The complete log of the call in order, so an additional line fails the row as well.
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> after;  // path, content (kAbsent: nothing there)
};

void PrintTo(const ActionCase& c, std::ostream* out)
{
    *out << c.what;
}

// Returns a Value and not a List, so that {texts({"a", "b"})} is an argument list with one
// element, which is itself a list. That is how the actions take their file types and source paths.
shell::Value texts(std::initializer_list<const char*> elements)
{
    shell::List list;
    for (const char* element : elements)
        list.emplace_back(element);
    return list;
}

// These constants have to stay above the tables. Objects of one source file are initialised in the
// order of their definition, and the rows copy them while the tables are being built.
const shell::Value kTxt = texts({"txt"});
const Answer kCancel = std::nullopt;
const shell::Value kError("Error occurred");
// A value built without content. Cancelling the folder choice answers with this, whereas a
// cancelled open answers with empty text and a cancelled save with an empty list.
const shell::Value kNoPayload;

// The answer of the save pre-check. After a cancel the path is empty and isExists is false;
// otherwise isExists is also true for a folder at the chosen path.
shell::Value saveCheck(const char* path, bool cancel, bool exists)
{
    return shell::Dictionary{{"filePath", path}, {"isCancel", cancel}, {"isExists", exists}};
}

// The answer of the folder pre-check. existing lists the names already taken in the folder, and is
// an empty list, not a missing key, when there are none or the panel was cancelled.
shell::Value folderCheck(const char* path, bool cancel, shell::Value existing)
{
    return shell::Dictionary{{"folderPath", path}, {"isCancel", cancel}, {"existFileList", existing}};
}

// A name of NAME_MAX bytes.
const std::string kLongName = std::string(251, 'n') + ".txt";
// 251 letters and ".txt" make 255 bytes. A name made by adding anything to this one would be too
// long for a folder entry, so replacing such a file cannot rely on a longer temporary name beside
// it.
const std::string kLongPath = "{work}/" + kLongName;

// The rows pin how the actions treat a taken target. Opening, saving through the save panel and
// copying into a folder replace it; saving without a panel and the folder URL actions answer 9 and
// keep the old item. Where source and target are the same file, its content has to survive. When a
// later copy of several fails, the earlier copies stay and the following sources are not touched:
// with a.txt, gone.txt and b.txt, only a.txt arrives.
const ActionCase kActionCases[] = {
    // Opening: copies into the application cache folder.
    {"open",
     &QorAppFile::openFileExtra,
     {kTxt},
     {Answer{{"{work}/a.txt"}}},
     {},
     1,
     "a.txt",
     {"file opened 'file://{work}/a.txt'", "file name 'a.txt'"},
     {{"{cache}/a.txt", "A"}}},
    {"open cancelled", &QorAppFile::openFileExtra, {kTxt}, {kCancel}, {}, 1, "", {"Canceled"}, {}},
    {"open replaces an older copy of the name",
     &QorAppFile::openFileExtra,
     {kTxt},
     {Answer{{"{work}/a.txt"}}},
     {{"{cache}/a.txt", "older"}},
     1,
     "a.txt",
     {"file opened 'file://{work}/a.txt'", "file name 'a.txt'"},
     {{"{cache}/a.txt", "A"}}},
    {"open the cached copy itself",
     &QorAppFile::openFileExtra,
     {kTxt},
     {Answer{{"{cache}/a.txt"}}},
     {{"{cache}/a.txt", "cached"}},
     1,
     "a.txt",
     {"file opened 'file://{cache}/a.txt'", "file name 'a.txt'"},
     {{"{cache}/a.txt", "cached"}}},
    {"open without the cache folder",
     &QorAppFile::openFileExtra,
     {kTxt},
     {Answer{{"{work}/a.txt"}}},
     {{"{cache}", kAbsent}},
     9,
     kError,
     {"file opened 'file://{work}/a.txt'", "file name 'a.txt'", "Error occurred during open file extra - *"},
     {{"{cache}", kAbsent}}},
    {"open several",
     &QorAppFile::openFilesExtra,
     {kTxt},
     {Answer{{"{work}/a.txt", "{work}/b.txt"}}},
     {},
     1,
     texts({"a.txt", "b.txt"}),
     {"tmpDirPath opened '{caches}'", "file opened 'file://{work}/a.txt'", "file name 'a.txt'", "file name 'a.txt'",
      "file opened 'file://{work}/b.txt'", "file name 'b.txt'", "file name 'b.txt'",
      R"(file List '("a.txt", "b.txt")')"},
     {{"{cache}/a.txt", "A"}, {"{cache}/b.txt", "B"}}},
    {"open several cancelled",
     &QorAppFile::openFilesExtra,
     {kTxt},
     {kCancel},
     {},
     1,
     texts({}),
     {"tmpDirPath opened '{caches}'", "Canceled"},
     {}},
    {"open two of one name",
     &QorAppFile::openFilesExtra,
     {kTxt},
     {Answer{{"{work}/a.txt", "{work}/sub/a.txt"}}},
     {},
     1,
     texts({"a.txt", "a.txt"}),
     {"tmpDirPath opened '{caches}'", "file opened 'file://{work}/a.txt'", "file name 'a.txt'", "file name 'a.txt'",
      "file opened 'file://{work}/sub/a.txt'", "file name 'a.txt'", "file name 'a.txt'",
      R"(file List '("a.txt", "a.txt")')"},
     {{"{cache}/a.txt", "other A"}}},
    {"open several, the second copy fails",
     &QorAppFile::openFilesExtra,
     {kTxt},
     {Answer{{"{work}/a.txt", "{work}/gone.txt"}}},
     {},
     9,
     kError,
     {"tmpDirPath opened '{caches}'", "file opened 'file://{work}/a.txt'", "file name 'a.txt'", "file name 'a.txt'",
      "file opened 'file://{work}/gone.txt'", "file name 'gone.txt'", "Error occurred during open files extra - *"},
     {{"{cache}/a.txt", "A"}, {"{cache}/gone.txt", kAbsent}}},

    // Saving through the save panel.
    {"save",
     &QorAppFile::saveFileExtra,
     {"{work}/a.txt", "txt", "suggested"},
     {Answer{{"{out}/saved.txt"}}},
     {},
     1,
     "saved.txt",
     {"file opened 'file://{out}/saved.txt'", "file name 'saved.txt'", "copy '{work}/a.txt' to '{out}/saved.txt'"},
     {{"{out}/saved.txt", "A"}}},
    {"save cancelled",
     &QorAppFile::saveFileExtra,
     {"{work}/a.txt", "txt", "suggested"},
     {kCancel},
     {},
     1,
     texts({}),
     {"Canceled"},
     {{"{out}/suggested.txt", kAbsent}}},
    {"save over an existing file",
     &QorAppFile::saveFileExtra,
     {"{work}/a.txt", "txt", "s"},
     {Answer{{"{out}/saved.txt"}}},
     {{"{out}/saved.txt", "older"}},
     1,
     "saved.txt",
     {"file opened 'file://{out}/saved.txt'", "file name 'saved.txt'", "copy '{work}/a.txt' to '{out}/saved.txt'"},
     {{"{out}/saved.txt", "A"}}},
    {"save onto its own source",
     &QorAppFile::saveFileExtra,
     {"{work}/a.txt", "txt", "s"},
     {Answer{{"{work}/a.txt"}}},
     {},
     1,
     "a.txt",
     {"file opened 'file://{work}/a.txt'", "file name 'a.txt'", "copy '{work}/a.txt' to '{work}/a.txt'"},
     {{"{work}/a.txt", "A"}}},
    {"save whose copy fails keeps the old file",
     &QorAppFile::saveFileExtra,
     {"{work}/gone.txt", "txt", "s"},
     {Answer{{"{out}/saved.txt"}}},
     {{"{out}/saved.txt", "older"}},
     9,
     kError,
     {"file opened 'file://{out}/saved.txt'", "file name 'saved.txt'", "copy '{work}/gone.txt' to '{out}/saved.txt'",
      "filesystem error: *"},
     {{"{out}/saved.txt", "older"}}},
    {"pre-check a new file",
     &QorAppFile::preCheckSaveFileExtra,
     {"txt", "suggested"},
     {Answer{{"{out}/new.txt"}}},
     {},
     1,
     saveCheck("{out}/new.txt", false, false),
     {"file opened 'file://{out}/new.txt'", "file path '{out}/new.txt'"},
     {{"{out}/new.txt", kAbsent}}},
    {"pre-check an existing file",
     &QorAppFile::preCheckSaveFileExtra,
     {"txt", "suggested"},
     {Answer{{"{work}/a.txt"}}},
     {},
     1,
     saveCheck("{work}/a.txt", false, true),
     {"file opened 'file://{work}/a.txt'", "file path '{work}/a.txt'"},
     {{"{work}/a.txt", "A"}}},
    {"pre-check an existing folder",
     &QorAppFile::preCheckSaveFileExtra,
     {"txt", "suggested"},
     {Answer{{"{work}/dir"}}},
     {},
     1,
     saveCheck("{work}/dir", false, true),
     {"file opened 'file://{work}/dir'", "file path '{work}/dir'"},
     {}},
    {"pre-check cancelled",
     &QorAppFile::preCheckSaveFileExtra,
     {"txt", "suggested"},
     {kCancel},
     {},
     1,
     saveCheck("", true, false),
     {"Canceled"},
     {}},

    // Saving to a given path.
    {"save without a panel",
     &QorAppFile::saveFileExtraNoDialog,
     {"{work}/a.txt", "{out}/x.txt"},
     {},
     {},
     1,
     "x.txt",
     {"file name 'x.txt'", "copy '{work}/a.txt' to '{out}/x.txt'"},
     {{"{out}/x.txt", "A"}}},
    {"save without a panel onto an existing file",
     &QorAppFile::saveFileExtraNoDialog,
     {"{work}/a.txt", "{out}/x.txt"},
     {},
     {{"{out}/x.txt", "older"}},
     9,
     kError,
     {"file name 'x.txt'", "copy '{work}/a.txt' to '{out}/x.txt'", "filesystem error: *"},
     {{"{out}/x.txt", "older"}}},
    {"save without a panel onto its own source",
     &QorAppFile::saveFileExtraNoDialog,
     {"{work}/a.txt", "{work}/a.txt"},
     {},
     {},
     1,
     "a.txt",
     {"file name 'a.txt'", "copy '{work}/a.txt' to '{work}/a.txt'"},
     {{"{work}/a.txt", "A"}}},

    // Copies into a folder.
    {"copy into a chosen folder",
     &QorAppFile::saveFileExtraFolder,
     {texts({"{work}/a.txt", "{work}/dir"})},
     {Answer{{"{out}"}}},
     {},
     1,
     texts({"{out}/a.txt", "{out}/dir"}),
     {"directory path 'file://{out}/'", "file name 'a.txt'", "copy '{work}/a.txt' to '{out}/a.txt'", "file name 'dir'",
      "copy '{work}/dir' to '{out}/dir'"},
     {{"{out}/a.txt", "A"}, {"{out}/dir/inner.txt", "I"}, {"{out}/dir/link", "I"}}},
    {"copy into a chosen folder cancelled",
     &QorAppFile::saveFileExtraFolder,
     {texts({"{work}/a.txt"})},
     {kCancel},
     {},
     1,
     texts({}),
     {"Canceled"},
     {{"{out}/a.txt", kAbsent}}},
    {"copy two of one name into a folder",
     &QorAppFile::saveFileExtraFolder,
     {texts({"{work}/a.txt", "{work}/sub/a.txt"})},
     {Answer{{"{out}"}}},
     {},
     1,
     texts({"{out}/a.txt", "{out}/a.txt"}),
     {"directory path 'file://{out}/'", "file name 'a.txt'", "copy '{work}/a.txt' to '{out}/a.txt'",
      "file name 'a.txt'", "remove '{out}/a.txt'", "copy '{work}/sub/a.txt' to '{out}/a.txt'"},
     {{"{out}/a.txt", "other A"}}},
    {"copy into a folder over an existing folder",
     &QorAppFile::saveFileExtraFolder,
     {texts({"{work}/dir"})},
     {Answer{{"{out}"}}},
     {{"{out}/dir/old.txt", "older"}},
     1,
     texts({"{out}/dir"}),
     {"directory path 'file://{out}/'", "file name 'dir'", "remove '{out}/dir'", "copy '{work}/dir' to '{out}/dir'"},
     {{"{out}/dir/inner.txt", "I"}, {"{out}/dir/old.txt", kAbsent}}},
    {"copy into the source's own folder",
     &QorAppFile::saveFileExtraFolder,
     {texts({"{work}/a.txt"})},
     {Answer{{"{work}"}}},
     {},
     1,
     texts({"{work}/a.txt"}),
     {"directory path 'file://{work}/'", "file name 'a.txt'", "remove '{work}/a.txt'",
      "copy '{work}/a.txt' to '{work}/a.txt'"},
     {{"{work}/a.txt", "A"}}},
    {"copy a folder into itself",
     &QorAppFile::saveFileExtraFolder,
     {texts({"{work}/dir"})},
     {Answer{{"{work}/dir"}}},
     {},
     9,
     kError,
     {"directory path 'file://{work}/dir/'", "file name 'dir'", "copy '{work}/dir' to '{work}/dir/dir'",
      "filesystem error: *"},
     {{"{work}/dir/dir", kAbsent}, {"{work}/dir/inner.txt", "I"}}},
    {"copy into a folder, the second copy fails",
     &QorAppFile::saveFileExtraFolder,
     {texts({"{work}/a.txt", "{work}/gone.txt", "{work}/b.txt"})},
     {Answer{{"{out}"}}},
     {},
     9,
     kError,
     {"directory path 'file://{out}/'", "file name 'a.txt'", "copy '{work}/a.txt' to '{out}/a.txt'",
      "file name 'gone.txt'", "copy '{work}/gone.txt' to '{out}/gone.txt'", "filesystem error: *"},
     {{"{out}/a.txt", "A"}, {"{out}/b.txt", kAbsent}}},
    {"copy into a given folder",
     &QorAppFile::saveFileExtraFolderNoDialog,
     {texts({"{work}/a.txt"}), "{out}"},
     {},
     {},
     1,
     texts({"{out}/a.txt"}),
     {"directory path 'file://{out}/'", "file name 'a.txt'", "copy '{work}/a.txt' to '{out}/a.txt'"},
     {{"{out}/a.txt", "A"}}},
    {"copy into a given folder over an existing file",
     &QorAppFile::saveFileExtraFolderNoDialog,
     {texts({"{work}/a.txt"}), "{out}"},
     {},
     {{"{out}/a.txt", "older"}},
     1,
     texts({"{out}/a.txt"}),
     {"directory path 'file://{out}/'", "file name 'a.txt'", "remove '{out}/a.txt'",
      "copy '{work}/a.txt' to '{out}/a.txt'"},
     {{"{out}/a.txt", "A"}}},

    {"copy into a given folder over a file with a name of the longest length",
     &QorAppFile::saveFileExtraFolderNoDialog,
     {texts({kLongPath.c_str()}), "{out}"},
     {},
     {{"{work}/" + kLongName, "L"}, {"{out}/" + kLongName, "older"}},
     1,
     texts({("{out}/" + kLongName).c_str()}),
     {"directory path 'file://{out}/'", "file name '" + kLongName + "'", "remove '{out}/" + kLongName + "'",
      "copy '" + kLongPath + "' to '{out}/" + kLongName + "'"},
     {{"{out}/" + kLongName, "L"}}},

    // Which of the names exist in a chosen folder: a name given twice and existing is listed twice;
    // letter case counts; composed "é" matches a decomposed entry; a name that is not UTF-8 by its bytes.
    {"pre-check names in a folder",
     &QorAppFile::preCheckSaveFileExtraFolder,
     {texts({"/x/a.txt", "/y/A.TXT", "/z/a.txt", "/x/none.txt", "/x/caf\u00e9", "/x/\xff.bin", "/x/\xfe.bin"})},
     {Answer{{"{out}"}}},
     {{"{out}/a.txt", "A"}, {"{out}/cafe\u0301", "C"}, {"{out}/\xff.bin", "F"}},
     1,
     folderCheck("{out}", false, texts({"a.txt", "a.txt", "caf\u00e9", "\xff.bin"})),
     {"directory opened 'file://{out}/'", "directory path '{out}'"},
     {}},
    {"pre-check names in a folder that cannot be listed",
     &QorAppFile::preCheckSaveFileExtraFolder,
     {texts({"/x/a.txt"})},
     {Answer{{"{out}/gone"}}},
     {},
     1,
     folderCheck("{out}/gone", false, texts({})),
     {"directory opened 'file://{out}/gone/'", "directory path '{out}/gone'"},
     {}},
    {"pre-check names cancelled",
     &QorAppFile::preCheckSaveFileExtraFolder,
     {texts({"{work}/a.txt"})},
     {kCancel},
     {},
     1,
     folderCheck("", true, texts({})),
     {"Canceled"},
     {}},

    // Folder URLs.
    {"choose a folder",
     &QorAppFile::getSpecifiedFolderByUser,
     {},
     {Answer{{"{out}"}}},
     {},
     1,
     "file://{out}/",
     {"save押された", "directory path 'file://{out}/'"},
     {}},
    {"choose a folder cancelled",
     &QorAppFile::getSpecifiedFolderByUser,
     {},
     {kCancel},
     {},
     1,
     kNoPayload,
     {"Canceled"},
     {}},
    {"save to a folder URL keeps escapes in the name",
     &QorAppFile::saveFileToSpecifiedFolder,
     {"file://{out}/", "file://{work}/my%20file.txt"},
     {},
     {{"{work}/my file.txt", "M"}},
     1,
     "{out}/my%20file.txt",
     {"saveFileToSpecifiedFolder called", "ユーザが選択したディリクトリ: file://{out}/",
      "アプリ内部で保持しているパス: file://{work}/my%20file.txt", "copy 'file://{work}/my%20file.txt' to '{out}'"},
     {{"{out}/my%20file.txt", "M"}, {"{out}/my file.txt", kAbsent}}},
    {"save to a folder URL onto an existing file",
     &QorAppFile::saveFileToSpecifiedFolder,
     {"file://{out}/", "file://{work}/a.txt"},
     {},
     {{"{out}/a.txt", "older"}},
     9,
     kError,
     {"saveFileToSpecifiedFolder called", "ユーザが選択したディリクトリ: file://{out}/",
      "アプリ内部で保持しているパス: file://{work}/a.txt", "copy 'file://{work}/a.txt' to '{out}'",
      "filesystem error: *"},
     {{"{out}/a.txt", "older"}}},
    {"save to a URL that names no local file",
     &QorAppFile::saveFileToSpecifiedFolder,
     {"https://example.org/out/", "file://{work}/a.txt"},
     {},
     {},
     9,
     kError,
     {"saveFileToSpecifiedFolder called", "InvalidArgumentException: not a file URL: https://example.org/out/"},
     {}},
    {"export a stored file",
     &QorAppFile::saveFolderToSpecifiedFolder,
     {"file://{out}/", "item.txt"},
     {},
     {{"{storage}/item.txt", "S"}},
     1,
     "OK",
     {"saveFolderToSpecifiedFolder called", "copy 'file://{storage}/item.txt' to '{out}/item.txt'"},
     {{"{out}/item.txt", "S"}}},
    {"export a stored folder",
     &QorAppFile::saveFolderToSpecifiedFolder,
     {"file://{out}/", "album"},
     {},
     {{"{storage}/album/one/x.txt", "X"}},
     1,
     "OK",
     {"saveFolderToSpecifiedFolder called", "copy 'file://{storage}/album' to '{out}/album'"},
     {{"{out}/album/one/x.txt", "X"}}},
    {"export onto an existing item",
     &QorAppFile::saveFolderToSpecifiedFolder,
     {"file://{out}/", "item.txt"},
     {},
     {{"{storage}/item.txt", "S"}, {"{out}/item.txt", "older"}},
     9,
     kError,
     {"saveFolderToSpecifiedFolder called", "copy 'file://{storage}/item.txt' to '{out}/item.txt'",
      "filesystem error: *"},
     {{"{out}/item.txt", "older"}}},
    {"export to a URL that names no local file",
     &QorAppFile::saveFolderToSpecifiedFolder,
     {"file://elsewhere/out/", "item.txt"},
     {},
     {{"{storage}/item.txt", "S"}},
     9,
     kError,
     {"saveFolderToSpecifiedFolder called", "InvalidArgumentException: not a file URL: file://elsewhere/out/"},
     {}},
};

// Joins the prepared folders with one table row, so that each row runs as a test of its own on
// fresh files.
class FileAction : public FileActions, public testing::WithParamInterface<ActionCase> {};

// Runs a row in four steps: put its files in place, queue its panel answers, call the action once,
// then compare answer, log and disk.
TEST_P(FileAction, AnswersLogsAndLeavesTheFiles)
{
    const ActionCase& c = GetParam();
    // Applied on top of the standard files and in the row's order, so a row may replace or remove
    // what SetUp made, such as the cache folder.
    for (const auto& [path, content] : c.before)
        write(expand(path), content);
    for (const Answer& answer : c.panels) {
        // A row without a value at this place stands for the user closing the panel.
        if (!answer) {
            panels.cancel();
            continue;
        }
        // All paths of one answer go to the same panel, as a multiple selection. Two separate
        // answers would be meant for two panels.
        std::vector<std::string> paths;
        for (const std::string& path : *answer)
            paths.push_back(expand(path));
        panels.choose(paths);
    }

    const shell::PluginResult result = call(c.action, c.arguments);

    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(result.payload(), expand(c.payload));
    // The page's callback must be released after the single answer, since no further result
    // follows.
    EXPECT_FALSE(result.keepCallback());
    // Fails when an action asks too often as well as when it skips a panel, which also shows that
    // the actions without a dialog open none.
    EXPECT_EQ(panels.asked().size(), c.panels.size());
    // A fatal failure in the helper returns only from the helper, so the files are still checked
    // below.
    expectLog(log.lines(), c.log);
    // Only the named paths are checked. A row has to list a target with kAbsent if nothing may
    // appear there.
    for (const auto& [path, content] : c.after)
        EXPECT_EQ(contentOf(expand(path)), content) << expand(path);
}

// The rows are copied at registration. A failing one is reported with its "what" text through
// PrintTo.
INSTANTIATE_TEST_SUITE_P(Table, FileAction, testing::ValuesIn(kActionCases));

// Each panel as the actions ask for it; every one is cancelled.
struct PanelCase {
    const char* what;
    Action action;
    shell::List arguments;
    // Decides which of the two option sets below is compared. The other one is left at its
    // defaults in the row and ignored.
    bool save;
    platform::OpenPanelOptions open;
    platform::SavePanelOptions saveOptions;
};

void PrintTo(const PanelCase& c, std::ostream* out)
{
    *out << c.what;
}

// Expected settings of the panels that pick files. What is not set here keeps the default of the
// options type, so the test also notices an action that changes, say, the choice of directories.
platform::OpenPanelOptions filePanel(bool multiple, const char* message)
{
    platform::OpenPanelOptions options;
    options.allowsMultipleSelection = multiple;
    options.message = message;
    // The same two types as in the arguments of the rows that use this panel: the action has to
    // pass the page's list on unchanged.
    options.allowedFileTypes = {"txt", "pdf"};
    return options;
}

// The three actions that ask for a folder share these settings. Files cannot be picked, and the
// user may create a new folder in the panel.
platform::OpenPanelOptions folderPanel()
{
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.message = "ファイル保存先選択";
    options.prompt = apptest::ScriptedPanels::kSavePrompt;
    return options;
}

// Both save actions must open the same panel from differently placed arguments: saveFileExtra has
// the type and name at index 1 and 2, the pre-check at 0 and 1.
platform::SavePanelOptions savePanel()
{
    platform::SavePanelOptions options;
    options.message = "ファイル保存";
    options.nameFieldValue = "suggested";
    // The action receives a single type as text, while the panel takes a list, so one element is
    // expected.
    options.allowedFileTypes = {"zip"};
    return options;
}

// One row for each action that opens a panel, with distinct file types and names so that a
// mixed-up argument shows.
const PanelCase kPanelCases[] = {
    {"open", &QorAppFile::openFileExtra, {texts({"txt", "pdf"})}, false, filePanel(false, "ファイル選択"), {}},
    {"open several",
     &QorAppFile::openFilesExtra,
     {texts({"txt", "pdf"})},
     false,
     filePanel(true, "ファイル複数選択"),
     {}},
    {"save", &QorAppFile::saveFileExtra, {"{work}/a.txt", "zip", "suggested"}, true, {}, savePanel()},
    {"pre-check save", &QorAppFile::preCheckSaveFileExtra, {"zip", "suggested"}, true, {}, savePanel()},
    {"copy into a folder", &QorAppFile::saveFileExtraFolder, {texts({"{work}/a.txt"})}, false, folderPanel(), {}},
    {"pre-check a folder",
     &QorAppFile::preCheckSaveFileExtraFolder,
     {texts({"{work}/a.txt"})},
     false,
     folderPanel(),
     {}},
    {"choose a folder", &QorAppFile::getSpecifiedFolderByUser, {}, false, folderPanel(), {}},
};

// Uses the same fixture as the action table, but looks at how the panel was asked for instead of
// what the action did with the answer.
class PanelSettings : public FileActions, public testing::WithParamInterface<PanelCase> {};

TEST_P(PanelSettings, AreThoseOfThePanelKind)
{
    const PanelCase& c = GetParam();
    // Cancelling is enough here, because the options are recorded when the panel is asked for. It
    // also keeps the actions from copying anything.
    panels.cancel();
    EXPECT_EQ(call(c.action, c.arguments).status(), 1u);
    // Exactly one panel must have been asked for before front() may be used.
    ASSERT_EQ(panels.asked().size(), 1u);
    const apptest::ScriptedPanels::Asked& asked = panels.asked().front();
    // Has to hold before the options are compared, since only the set that belongs to the panel's
    // kind says anything.
    ASSERT_EQ(asked.save, c.save);
    if (c.save) {
        EXPECT_EQ(asked.saveOptions.message, c.saveOptions.message);
        EXPECT_EQ(asked.saveOptions.nameFieldValue, c.saveOptions.nameFieldValue);
        EXPECT_EQ(asked.saveOptions.allowedFileTypes, c.saveOptions.allowedFileTypes);
        // A save panel ends here; the checks that follow are about open panels.
        return;
    }
    EXPECT_EQ(asked.open.canChooseFiles, c.open.canChooseFiles);
    EXPECT_EQ(asked.open.canChooseDirectories, c.open.canChooseDirectories);
    EXPECT_EQ(asked.open.canCreateDirectories, c.open.canCreateDirectories);
    EXPECT_EQ(asked.open.allowsMultipleSelection, c.open.allowsMultipleSelection);
    EXPECT_EQ(asked.open.message, c.open.message);
    EXPECT_EQ(asked.open.allowedFileTypes, c.open.allowedFileTypes);
    EXPECT_EQ(asked.open.prompt, c.open.prompt);
}

INSTANTIATE_TEST_SUITE_P(Table, PanelSettings, testing::ValuesIn(kPanelCases));

// Too few arguments, or one of another kind: ERROR "Error occurred" before any panel, nothing written;
// the log names the platform's exception.
struct ArgumentCase {
    const char* what;
    Action action;
    shell::List arguments;
    // The last log line in full. It is compared as it stands, without placeholders and without the
    // star for a prefix.
    const char* logLine;
};

void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << c.what;
}

// Each row leaves out the last argument its action needs or gives one of the wrong kind. The index
// in the message is that of the first missing argument: saveFileExtra with two arguments fails at
// index 2. The two open actions put their own words before the exception's name, the others log
// the exception alone.
const ArgumentCase kArgumentCases[] = {
    {"open",
     &QorAppFile::openFileExtra,
     {},
     "Error occurred during open file extra - RangeException: index 0 beyond bounds of 0 arguments"},
    {"open, types not a list",
     &QorAppFile::openFileExtra,
     {"txt"},
     "Error occurred during open file extra - InvalidArgumentException: value is text, not list"},
    {"open several",
     &QorAppFile::openFilesExtra,
     {},
     "Error occurred during open files extra - RangeException: index 0 beyond bounds of 0 arguments"},
    {"save",
     &QorAppFile::saveFileExtra,
     {"{work}/a.txt", "txt"},
     "RangeException: index 2 beyond bounds of 2 arguments"},
    {"pre-check save",
     &QorAppFile::preCheckSaveFileExtra,
     {"txt"},
     "RangeException: index 1 beyond bounds of 1 arguments"},
    {"save without a panel",
     &QorAppFile::saveFileExtraNoDialog,
     {"{work}/a.txt"},
     "RangeException: index 1 beyond bounds of 1 arguments"},
    {"save without a panel, target a number",
     &QorAppFile::saveFileExtraNoDialog,
     {"{work}/a.txt", 3},
     "InvalidArgumentException: value is number, not text"},
    {"copy into a folder",
     &QorAppFile::saveFileExtraFolder,
     {},
     "RangeException: index 0 beyond bounds of 0 arguments"},
    {"pre-check a folder",
     &QorAppFile::preCheckSaveFileExtraFolder,
     {},
     "RangeException: index 0 beyond bounds of 0 arguments"},
    {"copy into a given folder",
     &QorAppFile::saveFileExtraFolderNoDialog,
     {texts({"{work}/a.txt"})},
     "RangeException: index 1 beyond bounds of 1 arguments"},
    {"save to a folder URL",
     &QorAppFile::saveFileToSpecifiedFolder,
     {"file://{out}/"},
     "RangeException: index 1 beyond bounds of 1 arguments"},
    {"export",
     &QorAppFile::saveFolderToSpecifiedFolder,
     {"file://{out}/"},
     "RangeException: index 1 beyond bounds of 1 arguments"},
};

// Runs on the same prepared folders, so there are real files which a wrongly continued action
// could copy.
class UnusableArguments : public FileActions, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(UnusableArguments, AnswerErrorAndWriteNothing)
{
    const ArgumentCase& c = GetParam();
    // Gives the export action a stored item to find, and comes before the snapshot so that it does
    // not count as a change itself.
    write(filesystem::applicationStorageFolder() + "/item.txt", "S");
    const auto before = snapshot(testhome::root());
    // An answer waits although no panel is expected. An action that opened one too early would get
    // a real folder to write into, and the checks below would notice both. The explicit
    // std::string picks the text overload of expand.
    panels.choose({expand(std::string("{out}"))});

    const shell::PluginResult result = call(c.action, c.arguments);

    EXPECT_EQ(result.status(), 9u);
    EXPECT_EQ(result.payload(), kError);
    EXPECT_TRUE(panels.asked().empty());
    // Compares the whole temporary home, not just the out folder, so a stray file in the cache or
    // storage folder is found too.
    EXPECT_EQ(snapshot(testhome::root()), before);
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, because some actions first log that they were called.
    EXPECT_EQ(lines.back(), c.logLine);
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableArguments, testing::ValuesIn(kArgumentCases));

// A copy that failed leaves nothing at the target, so that the next try does not find it taken.
TEST_F(FileActions, ASaveWhoseCopyFailedCanBeTriedAgain)
{
    const fs::path pipe = testhome::root() / "work/dir/pipe";  // fails the copy part-way
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Source and target are given directly, and this action refuses a target that exists. The
    // second call can therefore succeed only if the first left nothing at {out}/dir.
    const shell::List arguments{"{work}/dir", "{out}/dir"};
    EXPECT_EQ(call(&QorAppFile::saveFileExtraNoDialog, arguments).status(), 9u);
    // Looks at the whole folder, so a partial copy under another name would be found as well.
    EXPECT_TRUE(fs::is_empty(testhome::root() / "out"));

    // With the pipe gone the source can be copied, and the same call is repeated unchanged.
    fs::remove(pipe);
    const shell::PluginResult result = call(&QorAppFile::saveFileExtraNoDialog, arguments);
    EXPECT_EQ(result.status(), 1u);
    EXPECT_EQ(result.payload(), shell::Value("dir"));
    EXPECT_EQ(contentOf(testhome::root() / "out/dir/inner.txt"), "I");
}

// The actions as an unprivileged user, for whom modes count: CI runs as root, so each action runs
// in a child process that drops to the user nobody. The test's folders are made reachable for it,
// and the out folder its own.
class UnprivilegedFileActions : public FileActions {
protected:
    // What the child reported about its call. Status 0 means that the action did not answer
    // exactly once, or that the child could not change its user; the log then says which.
    struct ChildAnswer {
        uint32_t status = 0;
        std::string payload;  // as a script literal
        std::vector<std::string> log;
    };

    void SetUp() override
    {
        // The base set-up comes first, as it creates the folders whose owner and modes are changed
        // below.
        FileActions::SetUp();
        const passwd* nobody = getpwnam("nobody");
        // Without such a user the set-up stops here, and GoogleTest does not run the test body.
        ASSERT_NE(nobody, nullptr);
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        // With 0711 other users may pass through the root folder but not list it. The child can so
        // reach paths it knows, while the home stays closed otherwise.
        fs::permissions(testhome::root(), fs::perms(0711));
        giveToChild(testhome::root() / "out");
    }

    void TearDown() override
    {
        // Takes back the access given in SetUp. The loop below then restores the owner's rights on
        // folders, because removing an entry needs write permission on the folder that holds it.
        // Links are left out, since a mode change would reach their target.
        fs::permissions(testhome::root(), fs::perms(0700));
        // The next test's set-up removes what this one left, read-only folders too.
        for (const auto& entry : fs::recursive_directory_iterator(testhome::root()))
            if (entry.is_directory() && !entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }

    // The child also asks this, and has to do so before it drops its rights, because the effective
    // user is what is looked at.
    static bool runAsRoot() { return geteuid() == 0; }

    // The item and everything in it belong to the child's user.
    void giveToChild(const fs::path& item) const
    {
        // Without root the child keeps the user of the test, who owns these files already, and
        // changing the owner would fail.
        if (!runAsRoot())
            return;
        // lchown changes a link itself. chown would follow it and change the file it points to
        // instead.
        ASSERT_EQ(lchown(item.c_str(), uid_, gid_), 0);
        // symlink_status keeps a link to a folder from being walked, so that nothing outside the
        // item changes its owner.
        if (!fs::is_directory(fs::symlink_status(item)))
            return;
        for (const auto& entry : fs::recursive_directory_iterator(item)) {
            ASSERT_EQ(lchown(entry.path().c_str(), uid_, gid_), 0);
        }
    }

    // A folder that is read-only and holds a read-only folder, a read-only file and a link.
    static void makeReadOnlyTree(const fs::path& folder)
    {
        // Content comes first and modes last, from the inside outwards: once a folder is 0555, an
        // ordinary user can no longer add entries to it.
        write(folder / "inner/x.txt", "X");
        write(folder / "note.txt", "N");
        fs::create_symlink("note.txt", folder / "link");
        fs::permissions(folder / "inner/x.txt", fs::perms(0444));
        fs::permissions(folder / "inner", fs::perms(0555));
        fs::permissions(folder, fs::perms(0555));
    }

    // Runs one action in a forked child and brings back what it answered. The child has its own
    // copy of memory, so its results and log lines do not appear in the parent; they travel
    // through a pipe as text: the status on the first line, the payload on the second, then one
    // line for each log entry. Changes to files are seen by both, and the tests check them after
    // this returns.
    ChildAnswer callAsChild(Action action, const shell::List& arguments)
    {
        const shell::List expanded = expand(arguments);
        int channel[2];
        EXPECT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The child only writes, and the parent closes the writing end in turn.
            close(channel[0]);
            std::string report;
            // The order matters: groups and group id are changed while the process is still root,
            // since after setresuid it has no right to do so. The three-argument calls set the
            // real, effective and saved ids together, so there is no way back to root.
            if (runAsRoot()
                && (setgroups(0, nullptr) != 0 || setresgid(gid_, gid_, gid_) != 0
                    || setresuid(uid_, uid_, uid_) != 0)) {
                // Written in the same three-part form as a real report, so the parent reads it
                // without a special case and the status 0 fails the test.
                report = "0\nnull\ncannot become nobody\n";
            } else {
                RecordingDelegate delegate;
                QorAppFile plugin;
                plugin.setCommandDelegate(&delegate);
                (plugin.*action)(shell::InvokedCommand("callback-7", "QorAppFile", "action", expanded));
                // Checked here because the parent sees only the text. With no answer or several,
                // status 0 and an empty payload line are sent.
                const bool once = delegate.results.size() == 1;
                report = once ? std::to_string(delegate.results.front().first.status()) : "0";
                // The line format relies on the literal taking up a single line, as the parent
                // reads just one for the payload.
                report += "\n" + (once ? shell::toScriptLiteral(delegate.results.front().first.payload()) : "") + "\n";
                for (const std::string& line : log.lines())
                    report += line + "\n";
            }
            // A write to a pipe may take only part of the data, so the loop goes on from where the
            // last one ended. The leading :: picks the system call, not the helper of the same
            // name above.
            for (size_t done = 0; done < report.size();) {
                const ssize_t written = ::write(channel[1], report.data() + done, report.size() - done);
                if (written <= 0)
                    break;
                done += static_cast<size_t>(written);
            }
            // _exit ends the child without running destructors, exit handlers or the flush of
            // inherited output buffers. Returning instead would let the child carry on with the
            // remaining tests.
            _exit(0);
        }
        // As long as the parent held this end open, the read below would never see the end of the
        // data.
        close(channel[1]);
        std::string report;
        char buffer[4096];
        // Reads to the end before waiting for the child. A pipe holds a limited amount, so with a
        // long report the child would block in its write while the parent blocked in waitpid.
        for (ssize_t count; (count = read(channel[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<size_t>(count));
        close(channel[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        // An action that crashed ends the child by a signal or with another exit status, which is
        // noticed here even if part of the report arrived.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        ChildAnswer answer;
        std::istringstream lines(report);
        std::string line;
        // An empty report, from a child that died before writing, leaves the status at 0.
        if (std::getline(lines, line))
            answer.status = static_cast<uint32_t>(std::stoul(line));
        std::getline(lines, answer.payload);
        while (std::getline(lines, line))
            answer.log.push_back(line);
        return answer;
    }

    // Filled in by SetUp, and read by giveToChild and by the child when it changes its user.
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(UnprivilegedFileActions, FoldersHoldingReadOnlyFoldersAreCopiedAndExported)
{
    const fs::path out = testhome::root() / "out";
    // This tree is not given to the child's user. Its files and folders are readable for others,
    // which is enough for a source.
    makeReadOnlyTree(testhome::root() / "work/ro");
    makeReadOnlyTree(fs::path(filesystem::applicationStorageFolder()) / "album");

    // Into a free target, then over the copy made before.
    for (int round = 0; round < 2; ++round) {
        // The first round meets a free target. The second finds the read-only copy the first one
        // made, which has to be replaced although its folders refuse changes.
        const ChildAnswer answer =
            callAsChild(&QorAppFile::saveFileExtraFolderNoDialog, {texts({"{work}/ro"}), "{out}"});
        EXPECT_EQ(answer.status, 1u) << testing::PrintToString(answer.log);
        EXPECT_EQ(answer.payload, shell::toScriptLiteral(expand(texts({"{out}/ro"}))));
        // The copies must be read-only like their source. An action that opens up a folder in
        // order to fill it has to set the mode back afterwards.
        EXPECT_EQ(filetest::modesBelow(out / "ro"), filetest::modesBelow(testhome::root() / "work/ro"));
        EXPECT_EQ(contentOf(out / "ro/inner/x.txt"), "X");
        // The link has to arrive as a link, not as a second copy of note.txt.
        EXPECT_TRUE(fs::is_symlink(out / "ro/link"));
    }

    // The export works on the storage folder and refuses a taken target, so it runs once, into a
    // free name.
    const ChildAnswer answer = callAsChild(&QorAppFile::saveFolderToSpecifiedFolder, {"file://{out}/", "album"});
    EXPECT_EQ(answer.status, 1u) << testing::PrintToString(answer.log);
    EXPECT_EQ(answer.payload, shell::toScriptLiteral("OK"));
    EXPECT_EQ(filetest::modesBelow(out / "album"),
              filetest::modesBelow(fs::path(filesystem::applicationStorageFolder()) / "album"));
    // Lists the whole folder: the two results and no working copy or old item left beside them.
    EXPECT_EQ(filetest::sortedNames(out), (std::vector<std::string>{"album", "ro"}));
}

TEST_F(UnprivilegedFileActions, AFolderHoldingReadOnlyFoldersIsReplaced)
{
    const fs::path out = testhome::root() / "out";
    makeReadOnlyTree(out / "dir");
    // Comes after the tree is complete. As owner the child may change the modes of these folders,
    // which it needs in order to empty them.
    giveToChild(out / "dir");

    const ChildAnswer answer = callAsChild(&QorAppFile::saveFileExtraFolderNoDialog, {texts({"{work}/dir"}), "{out}"});

    EXPECT_EQ(answer.status, 1u) << testing::PrintToString(answer.log);
    EXPECT_EQ(contentOf(out / "dir/inner.txt"), "I");
    // The old folder must be gone entirely, not moved to another name next to the new one.
    EXPECT_EQ(filetest::sortedNames(out), (std::vector<std::string>{"dir"}));
}

// The new item is in place, but the old one holds another user's folder: the old one stays aside,
// which is logged, and the action answers as it succeeded.
TEST_F(UnprivilegedFileActions, ANewItemInPlaceIsSuccessThoughTheOldOneCannotGo)
{
    // Only root can give files to another user, and without a change of user in the child nothing
    // would stand in the way of the removal.
    if (!runAsRoot())
        GTEST_SKIP() << "needs root to make a folder of another user";
    const fs::path out = testhome::root() / "out";
    write(out / "dir/foreign/kept.txt", "K");
    giveToChild(out / "dir");
    // Has to follow giveToChild, which gives everything below dir to the child's user, this folder
    // included. The child can then move dir but cannot delete kept.txt, since that needs write
    // permission on foreign.
    ASSERT_EQ(lchown((out / "dir/foreign").c_str(), 0, 0), 0);
    ASSERT_EQ(lchown((out / "dir/foreign/kept.txt").c_str(), 0, 0), 0);

    const ChildAnswer answer = callAsChild(&QorAppFile::saveFileExtraFolderNoDialog, {texts({"{work}/dir"}), "{out}"});

    EXPECT_EQ(answer.status, 1u);
    EXPECT_EQ(answer.payload, shell::toScriptLiteral(expand(texts({"{out}/dir"}))));
    // The four usual lines of a replacement, namely folder, name, remove and copy, and then the
    // one about the old item.
    ASSERT_EQ(answer.log.size(), 5u) << testing::PrintToString(answer.log);
    // The end of the name differs from run to run, so a pattern is used. Its group catches the
    // name alone, without the folder, for the check inside the item that was left aside.
    const std::regex leftAside("could not remove '" + out.string()
                               + R"(/(\.tessaly-[A-Za-z0-9]{6})': Permission denied)");
    std::smatch aside;
    // The match keeps references into the log line, so answer has to live as long as aside is
    // used.
    ASSERT_TRUE(std::regex_match(answer.log.back(), aside, leftAside)) << answer.log.back();
    EXPECT_EQ(contentOf(out / "dir/inner.txt"), "I");
    // The other user's file must still be complete: a removal that fails may not damage what it
    // could not take away.
    EXPECT_EQ(contentOf(out / aside[1].str() / "foreign/kept.txt"), "K");
}

}  // namespace

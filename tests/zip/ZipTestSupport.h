// Folders, trees and the independent archive tools for the ZIP tests.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    operator const fs::path&() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& content);
std::string readFile(const fs::path& path);
// A new file of that content and mode saved in place of the path, as editors save: written under
// another name beside it and renamed over it.
void saveByRename(const fs::path& path, const std::string& content, fs::perms mode);

// What a tree holds: per relative path "file:<content>", "link:<target>", "folder" or "other";
// files and folders with their access bits ("file 644:..."); contents over 100 bytes as size and hash.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const fs::path& root, bool withModes = true);
// The tree with the names gone taken out and the items given put in (or in place of those there).
Tree changed(Tree tree, const std::vector<std::string>& gone, const Tree& items = {});

// A folder with what archives must carry: names with spaces and non-ASCII characters, a hidden file,
// an empty folder, nested folders, a symbolic link to a file inside, an inner archive, an empty
// file, a larger incompressible file, modes other than the default. withLink: false leaves the link out.
void makeSampleTree(const fs::path& root, bool withLink = true);

// Hand-made archives: entries with any name, kind, mode, link target and content.
struct Entry {
    std::string name;
    std::string content;  // a file's data
    std::string link;     // a symbolic link's target; empty for a file
    mode_t mode;          // kind and access bits
};
Entry file(std::string name, std::string content);
Entry link(std::string name, std::string target);
Entry folder(std::string name, mode_t mode);
// A device, FIFO or socket: the archive library writes none, so it goes in as an empty file whose
// mode in the central directory is then changed, as another program could have written it.
Entry special(std::string name, mode_t mode);
// Writes the entries, in their order, as a ZIP archive; throws when it cannot.
void writeArchive(const fs::path& path, const std::vector<Entry>& entries);

// Archives written byte by byte, for what no tool writes on purpose: entries made on other systems,
// names that differ between the central directory and the local headers, zip64 records, data before
// the archive. Every entry is stored (not compressed).
struct RawEntry {
    std::string name;  // in the local header, and in the central directory unless centralName
    std::string data;
    uint8_t madeOn = 3;  // the creator system
    uint32_t attributes = (S_IFREG | 0644u) << 16;
    uint16_t flags = 0;  // 0x800: the name is UTF-8
    std::optional<std::string> centralName = std::nullopt;
    std::string centralExtra = "";  // further extra fields of the central record
};
struct RawArchive {
    std::vector<RawEntry> entries;
    std::string before = "";  // data before the archive, as a self-extractor has; places not corrected
    bool zip64 = false;       // sizes and places in zip64 fields, with the zip64 end records
    std::string comment = "";
};
std::string rawArchive(const RawArchive& archive);
// An extra field: its identifier, its size and its data.
std::string extraField(uint16_t id, const std::string& data);
// The little-endian bytes of a number.
std::string littleEndian(uint64_t value, int size);

struct ToolRun {
    int status;
    std::string output;  // standard output and error
};
// Runs a shell command line with a UTF-8 locale.
ToolRun run(const std::string& commandLine);
// The text quoted for the shell.
std::string quoted(const std::string& text);

}  // namespace ziptest

// Folders, trees and the independent archive tools for the ZIP tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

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

// What a tree holds: per relative path "file:<content>", "link:<target>", "folder" or "other";
// files and folders with their access bits ("file 644:..."); contents over 100 bytes as size and hash.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const fs::path& root, bool withModes = true);

// A folder with what archives must carry: names with spaces and non-ASCII characters, a hidden file,
// an empty folder, nested folders, a symbolic link to a file inside, an inner archive, an empty
// file, a larger incompressible file, modes other than the default. withLink: false leaves the link out.
void makeSampleTree(const fs::path& root, bool withLink = true);

struct ToolRun {
    int status;
    std::string output;  // standard output and error
};
// Runs a shell command line with a UTF-8 locale.
ToolRun run(const std::string& commandLine);
// The text quoted for the shell.
std::string quoted(const std::string& text);

}  // namespace ziptest

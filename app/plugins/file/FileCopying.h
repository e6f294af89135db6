// The file manager's work for the file actions: copies of files and whole folders (symbolic links
// copied as links, never followed), existence and the names in a folder. A copy that fails throws
// std::filesystem::filesystem_error and leaves the target as it was, but for one case: on a file
// system that cannot exchange two names, a folder replacement whose old item moved aside and then
// could not be moved back leaves the target name empty and the old item under a hidden name beside
// it, which is logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace file {

// What a copy does with an item already at the target.
enum class ExistingTarget {
    Keep,     // the copy fails
    Replace,  // the new item takes its place
};

// Copies the file, link or folder at the source to the target. The copy is made under a temporary
// name beside the target and takes the target's name only once it is complete; one that replaces an
// item is on disk before it does. The item replaced is then removed, and only that item: another one
// found under the hidden name it was moved to is left there, which is logged. When both name the same item nothing is
// done; a target inside the source folder (by identity, whatever the path) fails before anything is touched.
void copyItem(const std::string& source, const std::string& target, ExistingTarget existing);

// Tests only: the rename that moves copies into place and old items aside (renameat2's arguments
// and answer), so that a test can look at the target between the steps or refuse a flag as some
// file systems do. An empty function restores the system's.
void useRenameForTests(std::function<int(int, const char*, int, const char*, unsigned)> rename);

// Whether any item (also a dangling link) is at the path.
bool itemExists(const std::string& path);

// The names directly inside the folder; none when it cannot be listed.
std::vector<std::string> namesInFolder(const std::string& folder);

}  // namespace file

// The file manager's work for the file actions: copies of files and whole folders (symbolic links
// copied as links, never followed), existence and the names in a folder. A copy that fails throws
// std::filesystem::filesystem_error and leaves the target as it was.
#pragma once

#include <string>
#include <vector>

namespace file {

// What a copy does with an item already at the target.
enum class ExistingTarget {
    Keep,     // the copy fails
    Replace,  // the new item takes its place
};

// Copies the file, link or folder at the source to the target. The copy is made under a temporary
// name beside the target and takes the target's name only once it is complete. When both name the
// same item nothing is done; a target inside the source folder fails before anything is touched.
void copyItem(const std::string& source, const std::string& target, ExistingTarget existing);

// Whether any item (also a dangling link) is at the path.
bool itemExists(const std::string& path);

// The names directly inside the folder; none when it cannot be listed.
std::vector<std::string> namesInFolder(const std::string& folder);

}  // namespace file

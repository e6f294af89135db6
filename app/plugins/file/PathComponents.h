// Path and URL text as the file actions take them apart and join them.
#pragma once

#include <string>

namespace file {

// The last component of a path or URL text; trailing slashes are not part of it ("/a/b/" gives "b").
// "/" gives "/".
std::string lastPathComponent(const std::string& text);

// The text without slashes at its end; "/" stays.
std::string withoutTrailingSlashes(std::string text);

// The folder and the name joined by one slash.
std::string appendingPathComponent(const std::string& folder, const std::string& name);

// The file URL of a folder, ending with "/".
std::string folderUrl(const std::string& path);

// The file URL of a path; with a final "/" when the path names an existing folder.
std::string fileUrlOfItem(const std::string& path);

}  // namespace file

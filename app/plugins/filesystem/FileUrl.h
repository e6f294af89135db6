// The one conversion between file URLs and file-system paths, shared by the file-system plugin, the
// page server and the ZIP plugin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace filesystem {

// The path a file URL names: the scheme "file" (any case), an empty host or "localhost", an absolute
// path with %XX escapes decoded; "?" and "#" end the path. Raw spaces and non-ASCII bytes are taken
// as they stand. Nothing for another scheme, another host, a bad escape or an escaped NUL. Whether
// the path exists is not checked.
std::optional<std::string> pathForFileUrl(std::string_view url);

// The absolute file URL of a path ("file:///..."), every byte outside the URL path characters
// percent-escaped. A relative path is taken from the current folder.
std::string fileUrlForPath(const std::string& path);

}  // namespace filesystem

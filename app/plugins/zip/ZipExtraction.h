// Unpacks a ZIP archive into a folder.
#pragma once

#include <optional>
#include <string>

namespace ziparchive {

// Reads the archive (ZIP format only) and recreates its entries below destination, which is created
// with its parents once the archive opens: folders as needed, files replaced, permissions and times
// set, inner archives left as files, "__MACOSX/" entries skipped. An entry with an absolute name, a
// ".." component, a place outside the destination (also through a link an earlier entry made) or a
// symbolic link pointing outside is refused, and nothing is written for it. The first entry that
// fails or is refused ends the extraction: false, with error telling why; the entries before it stay.
bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::optional<std::string>& password, std::string& error);

}  // namespace ziparchive

// Unpacks a ZIP archive into a folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ziparchive {

// Reads the archive (ZIP format only) and recreates its entries below destination, which is created
// with its parents once the archive opens: folders as needed, files replaced, permissions and times
// set, inner archives left as files, "__MACOSX/" entries skipped. An entry with an absolute name, a
// ".." component, a place outside the destination (also through a link an earlier entry made), or a
// symbolic link that points or could come to point outside or whose target is encrypted, is refused:
// nothing is written for it and the next entry follows. Any other failure ends the extraction; the
// entries before it stay. True when every entry was extracted; otherwise false, with errors telling
// why: one line per refused entry ("<name>: refused: <reason>"), in the archive's order, then the
// failure that ended the extraction, if one did.
bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::optional<std::string>& password, std::vector<std::string>& errors);

}  // namespace ziparchive

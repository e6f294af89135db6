// Unpacks a ZIP archive into a folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ziparchive {

// Reads the archive (ZIP format only) and recreates its entries below destination, which is created
// with its parents once the archive opens: folders as needed, files replaced, permissions and times
// set (a folder that was there before keeps its own), inner archives left as files, "__MACOSX/"
// entries skipped. Only files, folders and symbolic links are made. Places are reached from the
// destination's descriptor, a name at a time; links on the way are followed only while they stay
// inside, so that no entry lands outside even while another program changes the tree. An entry with
// an absolute name, a ".." component, a place outside the destination (also through a link), a
// symbolic link that points or could come to point outside or whose target is encrypted, or an
// entry of another kind (device, FIFO, socket), is refused: nothing is written for it and the next
// entry follows. So does an entry that cannot be made in its place (an item of another kind in the
// way, a name too long, no permission, links in a loop). Files are written under hidden names: one
// at a free place takes it at once; ones that replace items take their places a batch at a time, in
// the archive's order, each on disk before its rename. A failure of the archive or of the disk ends the extraction; the
// entries before it stay. True when every entry was extracted; otherwise false, with errors telling why: one line per
// entry refused ("<name>: refused: <reason>") or not made, in the archive's order, the first 100 of them and then one
// line that counts the rest, then the failure that ended the extraction, if one did.
bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::optional<std::string>& password, std::vector<std::string>& errors);

// Tests only: called on the extracting thread with each entry's name once its folder has been reached
// and before anything is made there, so that a test can change the tree in between. An empty
// function stops observing.
void observeReachedEntries(std::function<void(const std::string& name)> observer);

}  // namespace ziparchive

// Where an archive's entries may land: only inside the destination folder. The names and link
// targets come from the archive, which may have been made to reach elsewhere, and another program
// may change the tree while the extraction runs: every place is reached from a descriptor of the
// destination, one name at a time, following no link the kernel's way.
#pragma once

#include <sys/types.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Descriptor.h"

namespace ziparchive {

using platform::Descriptor;

// The names of an entry's path, "." and empty ones left out. Nothing, with the reason, for an
// absolute name or a ".." component. No names: the entry names the destination itself.
std::optional<std::vector<std::string>> entryNames(const std::string& name, std::string& reason);

// The destination, open, with its real path (absolute link targets must lie inside it as text).
struct Destination {
    Descriptor folder;
    std::string realPath;
};
// Opens the folder at path (links in the path itself followed: they are the user's); nothing, with
// errno, when it cannot.
std::optional<Destination> openDestination(const std::string& path);

// Whether a link target, as text, stays inside: a relative one has ".." only as its leading names
// (later entries cannot then turn a name it descends through into a way up), an absolute one lies
// below root's real path with no "..". If not, reason tells why.
bool linkTextStaysInside(const Destination& root, const std::string& target, std::string& reason);

// A folder inside the destination, held as the descriptors of the folders from the destination down
// to it, so that a link's leading ".." climb back without a path.
class FolderChain {
public:
    explicit FolderChain(const Destination& root);

    int fd() const { return folders_.back().get(); }

    enum class Walked { Inside, Outside, Missing, Failed };
    // Walks down the names from here. Each is opened with O_NOFOLLOW; a link is read and followed
    // here: a relative target from the link's folder, an absolute one from the destination once its
    // real path is taken off (refused when it does not start with it), at most kHops links per walk.
    // A missing folder is made with mode (less the umask) when make, and its identity goes to made;
    // otherwise the walk stops there: Missing, with the names from it on in rest. Outside: a ".."
    // above the destination or an absolute target outside it. Failed: errno tells why.
    Walked walk(std::deque<std::string> names, std::optional<mode_t> make = std::nullopt,
                std::set<std::pair<dev_t, ino_t>>* made = nullptr, std::deque<std::string>* rest = nullptr);

    // Device and inode of the folder here; false, with errno, when it cannot be read.
    bool identity(std::pair<dev_t, ino_t>& id) const;

    static constexpr int kHops = 40;

private:
    const Destination& root_;
    std::vector<Descriptor> folders_;
};

// Whether a link made in the entry's folder (its names from the destination) with this target
// resolves inside the destination as the tree now stands: through the folders that exist, links
// followed by the walk's rules, and the ones the entry still needs, which will be plain folders.
// Check linkTextStaysInside first. If not, reason tells why; a failure to look is no refusal.
bool linkResolvesInside(const Destination& root, const std::vector<std::string>& folder, const std::string& target,
                        std::string& reason);

}  // namespace ziparchive

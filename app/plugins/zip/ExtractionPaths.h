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
#include "HeldFolders.h"

namespace ziparchive {

using platform::Descriptor;

// The names of an entry's path, "." and empty ones left out. Nothing, with the reason, for an
// absolute name or a ".." component. No names: the entry names the destination itself.
std::optional<std::vector<std::string>> entryNames(const std::string& name, std::string& reason);

// The destination, open, with the paths that name it: absolute link targets must lie below one of
// them, as text.
struct Destination {
    Descriptor folder;
    std::string realPath;
    // The path as given, made absolute, where it differs from the real path (it passes through a link
    // of the user's) and names the folder opened; empty otherwise, and for a path through a procfs,
    // whose links (/proc/self/cwd, /dev/fd/3) lead each process elsewhere.
    std::string givenPath;
};
// Opens the folder at path (links in the path itself followed: they are the user's) for the walks
// only: search permission is enough. Nothing, with errno, when it cannot.
std::optional<Destination> openDestination(const std::string& path);

// Whether a link target, as text, stays inside: a relative one has ".." only as its leading names
// (later entries cannot then turn a name it descends through into a way up), an absolute one lies
// below root's real or given path with no "..". If not, reason tells why.
bool linkTextStaysInside(const Destination& root, const std::string& target, std::string& reason);

// The folder reached by a walk, whose descriptor only passes through, opened for what fchmod, futimens
// and fsync need.
Descriptor openForChanges(int folder);

// A folder inside the destination, reached from the destination's descriptor one folder at a time.
// The folders on the way are opened with O_PATH: passing through needs search permission only, and
// the descriptor serves the *at calls and fstat, not reading, changing or flushing the folder itself.
// They are held as HeldFolders holds them: a link's leading ".." climb back to one let go by opening
// ".." and checking that it is the folder left there.
class FolderChain {
public:
    explicit FolderChain(const Destination& root);

    int fd() const { return held_.current(); }

    enum class Walked { Inside, Outside, Missing, Failed };
    // Walks down the names from here. Each is opened with O_NOFOLLOW; a link is read and followed
    // here: a relative target from the link's folder, an absolute one from the destination once the
    // destination's path is taken off (refused when it does not start with it). At most kHops links
    // are followed per walk, and a folder made (or found made) and then gone is made again at most as
    // often. A missing folder is made with mode (less the umask) when make, and its identity goes to
    // made; otherwise the walk stops there: Missing, with the names from it on in rest. Outside: a
    // ".." above the destination or an absolute target outside it. Failed: errno tells why.
    Walked walk(std::deque<std::string> names, std::optional<mode_t> make = std::nullopt,
                std::set<std::pair<dev_t, ino_t>>* made = nullptr, std::deque<std::string>* rest = nullptr);

    // Device and inode of the folder here; false, with errno, when it cannot be read.
    bool identity(std::pair<dev_t, ino_t>& id) const;

    static constexpr int kHops = 40;

private:
    const Destination& root_;
    platform::HeldFolders held_;
};

// Whether a link made in the entry's folder (its names from the destination) with this target
// resolves inside the destination as the tree now stands: through the folders that exist, links
// followed by the walk's rules, and the ones the entry still needs, which will be plain folders.
// Check linkTextStaysInside first. If not, reason tells why; a failure to look is no refusal.
bool linkResolvesInside(const Destination& root, const std::vector<std::string>& folder, const std::string& target,
                        std::string& reason);

}  // namespace ziparchive

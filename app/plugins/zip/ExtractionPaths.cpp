#include "ExtractionPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "LinkText.h"

namespace ziparchive {
namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names of a path, "." and empty ones left out.
std::deque<std::string> namesOf(const std::string& text)
{
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

// The names of an absolute target below the destination's real path, compared as text; nothing when
// it does not lie there. Through /proc/self/cwd or another link, a target can resolve inside for this
// process and elsewhere for any other: the text alone decides.
std::optional<std::deque<std::string>> belowRoot(const Destination& root, const std::string& target)
{
    std::deque<std::string> names = namesOf(target);
    for (const std::string& part : namesOf(root.realPath)) {
        if (names.empty() || names.front() != part)
            return std::nullopt;
        names.pop_front();
    }
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> entryNames(const std::string& name, std::string& reason)
{
    if (!name.empty() && name.front() == '/') {
        reason = "the name is absolute";
        return std::nullopt;
    }
    const std::deque<std::string> names = namesOf(name);
    if (std::find(names.begin(), names.end(), "..") != names.end()) {
        reason = "the name leaves its folder";
        return std::nullopt;
    }
    return std::vector<std::string>(names.begin(), names.end());
}

std::optional<Destination> openDestination(const std::string& path)
{
    Destination root{Descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), ""};
    if (!root.folder.valid())
        return std::nullopt;
    // The path of the folder opened, not of whatever the given path leads to by now.
    std::error_code error;
    root.realPath = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(root.folder.get()), error);
    if (error)
        root.realPath = std::filesystem::canonical(path, error);
    if (error) {
        errno = error.value();
        return std::nullopt;
    }
    return root;
}

bool linkTextStaysInside(const Destination& root, const std::string& target, std::string& reason)
{
    // Later entries may still turn a missing folder that the target names into a link, so the target's
    // text must not depend on them: its ".." come only at the start of a relative target, never in an
    // absolute one. Leading ".." climb the link's own folder, a real folder that no later entry can
    // move; the rest only descends, through real folders or through links that passed this same rule.
    bool descended = !target.empty() && target.front() == '/';
    for (const std::string& part : namesOf(target)) {
        if (part != "..")
            descended = true;
        else if (descended) {
            reason = "the link's target has \"..\" after a folder name";
            return false;
        }
    }
    if (!target.empty() && target.front() == '/' && !belowRoot(root, target)) {
        reason = "the link points outside the destination";
        return false;
    }
    return true;
}

FolderChain::FolderChain(const Destination& root) : root_(root)
{
    folders_.emplace_back(fcntl(root.folder.get(), F_DUPFD_CLOEXEC, 0));
}

FolderChain::Walked FolderChain::walk(std::deque<std::string> names, std::optional<mode_t> make,
                                      std::set<std::pair<dev_t, ino_t>>* made, std::deque<std::string>* rest)
{
    if (!folders_.front().valid())
        return Walked::Failed;
    int hops = 0;
    std::string madeHere;  // the name just made, until it is opened
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            if (folders_.size() == 1)
                return Walked::Outside;
            folders_.pop_back();
            continue;
        }
        Descriptor next(openat(fd(), name.c_str(), kOpenFolder));
        if (next.valid()) {
            folders_.push_back(std::move(next));
            std::pair<dev_t, ino_t> id;
            if (made && name == madeHere && identity(id))
                made->insert(id);
            madeHere.clear();
            continue;
        }
        madeHere.clear();
        // Each link followed, and each folder made and then found gone again, counts as a hop: another
        // program changing the names cannot keep the walk going.
        if (++hops > kHops) {
            errno = ELOOP;
            return Walked::Failed;
        }
        if (errno == ENOENT) {
            names.push_front(name);
            if (!make) {
                if (rest)
                    *rest = std::move(names);
                return Walked::Missing;
            }
            if (mkdirat(fd(), name.c_str(), *make) == 0)
                madeHere = name;
            else if (errno != EEXIST)
                return Walked::Failed;
            continue;
        }
        if (errno != ELOOP && errno != ENOTDIR)
            return Walked::Failed;
        std::string target;
        if (!platform::readLinkAt(fd(), name, target)) {
            if (errno == EINVAL)
                errno = ENOTDIR;  // no link: an item of another kind is in the way
            return Walked::Failed;
        }
        std::deque<std::string> targetNames;
        if (!target.empty() && target.front() == '/') {
            std::optional<std::deque<std::string>> below = belowRoot(root_, target);
            if (!below)
                return Walked::Outside;
            folders_.resize(1);
            targetNames = std::move(*below);
        } else {
            targetNames = namesOf(target);
        }
        names.insert(names.begin(), targetNames.begin(), targetNames.end());
    }
    return Walked::Inside;
}

bool FolderChain::identity(std::pair<dev_t, ino_t>& id) const
{
    struct stat status {};
    if (fstat(fd(), &status) != 0)
        return false;
    id = {status.st_dev, status.st_ino};
    return true;
}

bool linkResolvesInside(const Destination& root, const std::vector<std::string>& folder, const std::string& target,
                        std::string& reason)
{
    reason = "the link points outside the destination";
    FolderChain chain(root);
    std::deque<std::string> missing;
    const FolderChain::Walked walked = chain.walk({folder.begin(), folder.end()}, std::nullopt, nullptr, &missing);
    if (walked == FolderChain::Walked::Outside)
        return false;
    if (walked == FolderChain::Walked::Failed)
        return true;
    if (!target.empty() && target.front() == '/') {
        std::optional<std::deque<std::string>> below = belowRoot(root, target);
        return below && FolderChain(root).walk(std::move(*below)) != FolderChain::Walked::Outside;
    }
    // The leading ".." climb first through the folders still to be made.
    std::deque<std::string> names = namesOf(target);
    while (!names.empty() && names.front() == ".." && !missing.empty()) {
        names.pop_front();
        missing.pop_back();
    }
    if (!missing.empty())
        return true;  // below a folder still to be made: nothing there to follow
    return chain.walk(std::move(names)) != FolderChain::Walked::Outside;
}

}  // namespace ziparchive

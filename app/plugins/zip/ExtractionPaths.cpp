#include "ExtractionPaths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "LinkText.h"

namespace ziparchive {
namespace {

// Enough to pass through and to serve as the folder of the *at calls; a link gives ENOTDIR.
constexpr int kOpenFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// The names of a target below the folder whose absolute path is base, compared as text; nothing when
// it does not lie there.
std::optional<std::deque<std::string>> below(const std::string& base, const std::string& target)
{
    std::deque<std::string> names = namesOf(target);
    for (const std::string& part : namesOf(base)) {
        if (names.empty() || names.front() != part)
            return std::nullopt;
        names.pop_front();
    }
    return names;
}

// The names of an absolute target below the destination's real or given path, compared as text;
// nothing when it lies below neither. Through /proc/self/cwd or another link, a target can resolve
// inside for this process and elsewhere for any other: the text alone decides.
std::optional<std::deque<std::string>> belowRoot(const Destination& root, const std::string& target)
{
    std::optional<std::deque<std::string>> names = below(root.realPath, target);
    if (!names && !root.givenPath.empty())
        names = below(root.givenPath, target);
    return names;
}

// Whether the absolute path, its links followed as the kernel follows them, looks a name up in a
// procfs folder (/proc, /proc/self/fd through /dev/fd): its links lead each process elsewhere. True
// also when it cannot be told.
bool passesThroughProcfs(const std::string& path)
{
    std::deque<std::string> names = namesOf(path);
    std::string at = "/";
    int hops = 0;
    for (;;) {
        struct statfs where {};
        if (statfs(at.c_str(), &where) != 0 || where.f_type == PROC_SUPER_MAGIC)
            return true;
        if (names.empty())
            return false;
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            at = std::filesystem::path(at).parent_path().string();
            continue;
        }
        const std::string next = (at == "/" ? "" : at) + "/" + name;
        std::string target;
        if (!platform::readLinkAt(AT_FDCWD, next, target)) {
            if (errno != EINVAL)
                return true;
            at = next;
            continue;
        }
        if (++hops > FolderChain::kHops)
            return true;
        const std::deque<std::string> targetNames = namesOf(target);
        names.insert(names.begin(), targetNames.begin(), targetNames.end());
        if (!target.empty() && target.front() == '/')
            at = "/";
    }
}

// The path as given, absolute, when it may stand beside the real path for absolute link targets:
// it differs from it, has no "..", passes through no procfs and names the folder open as folder.
std::string givenPathOf(const std::string& path, const std::string& realPath, int folder)
{
    std::error_code error;
    const std::string given = std::filesystem::absolute(path, error).string();
    const std::deque<std::string> names = namesOf(given);
    if (error || names == namesOf(realPath) || std::find(names.begin(), names.end(), "..") != names.end()
        || passesThroughProcfs(given))
        return "";
    struct stat named {
    }, opened{};
    if (stat(given.c_str(), &named) != 0 || fstat(folder, &opened) != 0 || named.st_dev != opened.st_dev
        || named.st_ino != opened.st_ino)
        return "";
    return given;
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
    Destination root{Descriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), "", ""};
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
    root.givenPath = givenPathOf(path, root.realPath, root.folder.get());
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

Descriptor openForChanges(int folder)
{
    return Descriptor(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderChain::FolderChain(const Destination& root)
    : root_(root), held_(Descriptor(fcntl(root.folder.get(), F_DUPFD_CLOEXEC, 0)), kOpenFolder)
{
}

FolderChain::Walked FolderChain::walk(std::deque<std::string> names, std::optional<mode_t> make,
                                      std::set<std::pair<dev_t, ino_t>>* made, std::deque<std::string>* rest)
{
    if (held_.top() < 0)
        return Walked::Failed;
    int hops = 0;
    std::string madeHere;  // the name just made, until it is opened
    std::string tried;     // the name just made or found made, until it is opened
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            if (held_.depth() == 0)
                return Walked::Outside;
            if (!held_.up())
                return Walked::Failed;
            continue;
        }
        Descriptor next(openat(fd(), name.c_str(), kOpenFolder));
        if (next.valid()) {
            const bool fresh = made && name == madeHere;
            madeHere.clear();
            tried.clear();
            if (!held_.enter(std::move(next)))
                return Walked::Failed;
            std::pair<dev_t, ino_t> id;
            if (fresh && identity(id))
                made->insert(id);
            continue;
        }
        if (errno == ENOENT) {
            names.push_front(name);
            if (!make) {
                if (rest)
                    *rest = std::move(names);
                return Walked::Missing;
            }
            // A folder that goes each time it is made: another program cannot keep the walk going.
            if (name == tried && ++hops > kHops) {
                errno = ELOOP;
                return Walked::Failed;
            }
            madeHere.clear();
            if (mkdirat(fd(), name.c_str(), *make) == 0)
                madeHere = name;
            else if (errno != EEXIST)
                return Walked::Failed;
            tried = name;
            continue;
        }
        madeHere.clear();
        tried.clear();
        // A link gives ENOTDIR under O_PATH and O_DIRECTORY (ELOOP otherwise); so does another item.
        if (errno != ELOOP && errno != ENOTDIR)
            return Walked::Failed;
        std::string target;
        if (!platform::readLinkAt(fd(), name, target)) {
            if (errno == EINVAL)
                errno = ENOTDIR;  // no link: an item of another kind is in the way
            return Walked::Failed;
        }
        // Each link followed counts: links in a circle, or another program changing them, end the walk.
        if (++hops > kHops) {
            errno = ELOOP;
            return Walked::Failed;
        }
        std::deque<std::string> targetNames;
        if (!target.empty() && target.front() == '/') {
            std::optional<std::deque<std::string>> inside = belowRoot(root_, target);
            if (!inside)
                return Walked::Outside;
            held_.toTop();
            targetNames = std::move(*inside);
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
        std::optional<std::deque<std::string>> inside = belowRoot(root, target);
        return inside && FolderChain(root).walk(std::move(*inside)) != FolderChain::Walked::Outside;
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

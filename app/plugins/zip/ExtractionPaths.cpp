#include "ExtractionPaths.h"

#include <algorithm>

namespace ziparchive {
namespace {

namespace fs = std::filesystem;

bool isInside(const fs::path& root, const fs::path& path)
{
    // Component by component: "/dest" does not contain "/destination".
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

std::optional<fs::path> resolved(const fs::path& path)
{
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    if (error)
        return std::nullopt;
    return result;
}

}  // namespace

std::optional<fs::path> placeInside(const fs::path& root, const std::string& name, std::string& reason)
{
    const fs::path relative(name);
    if (relative.is_absolute()) {
        reason = "the name is absolute";
        return std::nullopt;
    }
    if (std::find(relative.begin(), relative.end(), fs::path("..")) != relative.end()) {
        reason = "the name leaves its folder";
        return std::nullopt;
    }
    fs::path place = (root / relative).lexically_normal();
    if (!place.has_filename())
        place = place.parent_path();  // a folder entry's trailing slash
    if (place == root)
        return root;
    // The folders on the way may be links that earlier entries made.
    const std::optional<fs::path> folder = resolved(place.parent_path());
    if (!folder || !isInside(root, *folder)) {
        reason = "the entry would land outside the destination";
        return std::nullopt;
    }
    return *folder / place.filename();
}

bool linkStaysInside(const fs::path& root, const fs::path& place, const std::string& target, std::string& reason)
{
    // A link must land inside root both now and after any later entry. Now: its target, resolved
    // against the tree as it stands, lies inside root. Later: later entries may still turn a missing
    // folder that the target names into a link, so the target's text must not depend on them: its
    // ".." come only at the start of a relative target, never in an absolute one ("." counts for
    // nothing). Leading ".." climb the link's own folder, a real folder that no later entry can move;
    // the rest only descends, through real folders or through links that passed this same rule.
    const fs::path link(target);
    bool descended = false;
    for (const fs::path& part : link) {
        if (part == "..") {
            if (descended) {
                reason = "the link's target has \"..\" after a folder name";
                return false;
            }
        } else if (!part.empty() && part != ".") {
            descended = true;  // the root folder of an absolute target too
        }
    }
    const std::optional<fs::path> destination = resolved(link.is_absolute() ? link : place.parent_path() / link);
    if (!destination || !isInside(root, *destination)) {
        reason = "the link points outside the destination";
        return false;
    }
    return true;
}

}  // namespace ziparchive

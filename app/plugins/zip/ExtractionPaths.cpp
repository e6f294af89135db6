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

bool linkStaysInside(const fs::path& root, const fs::path& place, const std::string& target)
{
    const fs::path link(target);
    const std::optional<fs::path> destination = resolved(link.is_absolute() ? link : place.parent_path() / link);
    return destination && isInside(root, *destination);
}

}  // namespace ziparchive

// Where an archive's entries may land: only inside the destination folder. The names and link
// targets come from the archive, which may have been made to reach elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ziparchive {

// The path inside root (a canonical folder) for the entry name, its folders resolved through the
// links already on disk. Nothing, with the reason, for an absolute name, a ".." component, or a place
// that resolves outside root. An entry that names root itself gives root.
std::optional<std::filesystem::path> placeInside(const std::filesystem::path& root, const std::string& name,
                                                 std::string& reason);

// Whether a symbolic link at place (from placeInside) with this target resolves inside root, now and
// whatever links later entries make; if not, reason tells why.
bool linkStaysInside(const std::filesystem::path& root, const std::filesystem::path& place, const std::string& target,
                     std::string& reason);

}  // namespace ziparchive

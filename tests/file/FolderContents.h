// What a folder holds, for comparing copies with their sources. Header only.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace filetest {

// The names directly in the folder, sorted.
inline std::vector<std::string> sortedNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mode of the folder (".") and of every item below it but links, by relative path.
inline std::map<std::string, std::filesystem::perms> modesBelow(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, fs::perms> modes{{".", fs::status(folder).permissions()}};
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_symlink())
            modes[fs::relative(entry.path(), folder).string()] = entry.status().permissions();
    return modes;
}

}  // namespace filetest

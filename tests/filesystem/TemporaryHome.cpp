/*
 * Creates one temporary folder tree per process and points the environment at it. A constant
 * initialised at load forces the creation. root() uses the same function-local static, so even a
 * caller in another file's static initialiser gets a finished home.
 */
#include "TemporaryHome.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace testhome {
namespace {

namespace fs = std::filesystem;

struct Home {
    fs::path root;

    Home()
    {
        std::string pattern = (fs::temp_directory_path() / "tessaly-home.XXXXXX").string();
        // mkdtemp writes the final name over the X's in pattern, so root is set only afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary home");
        root = pattern;
        for (const auto& [variable, name] : {std::pair{"HOME", "home"},
                                             {"XDG_CACHE_HOME", "cache"},
                                             {"XDG_DATA_HOME", "data"},
                                             {"XDG_CONFIG_HOME", "config"}}) {
            fs::create_directories(root / name);
            setenv(variable, (root / name).c_str(), 1);
        }
    }
    ~Home()
    {
        std::error_code ignored;
        // With an error_code a failed removal does not throw, which would end the process from a
        // destructor.
        fs::remove_all(root, ignored);
    }
};

Home& home()
{
    static Home made;
    return made;
}

// Before main, so before anything asks GLib for a folder.
const bool kMadeAtLoad = (home(), true);

}  // namespace

const fs::path& root()
{
    return home().root;
}

}  // namespace testhome

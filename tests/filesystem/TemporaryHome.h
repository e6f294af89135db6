// A private home for a test process: HOME and the XDG folders point into a fresh temporary folder,
// set before main so that GLib reads them first, and removed when the process ends.
#pragma once

#include <filesystem>

namespace testhome {

// The temporary folder: home/, cache/ (XDG_CACHE_HOME), data/ (XDG_DATA_HOME), config/ (XDG_CONFIG_HOME).
const std::filesystem::path& root();

}  // namespace testhome

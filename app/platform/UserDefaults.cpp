/*
 * Stores booleans in a GLib key file and caches nothing: a read loads the file anew, a write loads
 * it, sets one key and saves the whole. The mutex is held from load to save, so threads sharing
 * the object cannot overwrite each other's keys.
 */
#include "UserDefaults.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "Bundle.h"
#include "Folders.h"
#include "SystemLog.h"

namespace platform {
namespace {

// Releases the key file on every way out, early returns included. A copy would release the same
// file twice.
struct KeyFile {
    GKeyFile* file = g_key_file_new();
    ~KeyFile() { g_key_file_unref(file); }
};

}  // namespace

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain))
{
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(bundleIdentifier());
    return defaults;
}

// Takes no lock, because setBool and boolForKey call it with the mutex already held.
std::string UserDefaults::filePath() const
{
    gchar* path = g_build_filename(userConfigDirectory().c_str(), domain_.c_str(), "defaults.ini", nullptr);
    std::string result(path);
    g_free(path);
    return result;
}

void UserDefaults::setBool(const std::string& key, bool value)
{
    std::lock_guard lock(mutex_);
    const std::string path = filePath();
    KeyFile keys;
    // A missing file is the normal first start; anything else that fails to load starts afresh.
    g_key_file_load_from_file(keys.file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_boolean(keys.file, domain_.c_str(), key.c_str(), value);

    gchar* folder = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    GError* error = nullptr;
    if (!g_key_file_save_to_file(keys.file, path.c_str(), &error)) {
        log(std::string("user defaults not stored: ") + error->message);
        g_error_free(error);
    }
}

std::optional<bool> UserDefaults::boolForKey(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    KeyFile keys;
    if (!g_key_file_load_from_file(keys.file, filePath().c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(keys.file, domain_.c_str(), key.c_str(), &error);
    // FALSE alone is ambiguous: a stored false, a missing key and an unparsable value all return
    // it. The error tells them apart.
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value != FALSE;
}

}  // namespace platform

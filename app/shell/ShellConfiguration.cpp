/*
 * Loads the shell's key file into a ShellConfiguration that starts out holding the defaults. Each
 * setting is read on its own, so an absent or unusable entry leaves its default in place and does
 * not stop the ones after it. Strings and arrays that GLib hands out are copied into the result
 * and then freed here.
 */
#include "ShellConfiguration.h"

#include <glib.h>

#include "SystemLog.h"

namespace shell {
namespace {

// A missing key, text that is no integer, zero and a negative number all give nullopt: "800"
// yields 800, "-5" and "wide" yield nothing.
std::optional<int> positiveInteger(GKeyFile* file, const char* group, const char* key)
{
    GError* error = nullptr;
    const gint value = g_key_file_get_integer(file, group, key, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value > 0 ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

std::string lowercaseServiceName(const std::string& name)
{
    gchar* lower = g_utf8_strdown(name.c_str(), -1);
    std::string result(lower);
    g_free(lower);
    return result;
}

ShellConfiguration ShellConfiguration::read(const std::string& path)
{
    ShellConfiguration config;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
        platform::log("shell configuration " + path + " not read: " + error->message);
        g_error_free(error);
        g_key_file_free(file);
        return config;
    }

    gchar** keys = g_key_file_get_keys(file, "services", nullptr, nullptr);
    for (gchar** key = keys; key && *key; ++key) {
        // Names that differ only in case share one entry, and the one listed later wins: Camera=A,
        // then camera=B, leaves camera -> B. An empty class name registers nothing.
        gchar* className = g_key_file_get_string(file, "services", *key, nullptr);
        if (className && *className)
            config.services[lowercaseServiceName(*key)] = className;
        g_free(className);
    }
    g_strfreev(keys);

    // Unlike the service keys above, these names keep the case they have in the file.
    gchar** startup = g_key_file_get_string_list(file, "startup", "plugins", nullptr, nullptr);
    for (gchar** name = startup; name && *name; ++name)
        if (**name)
            config.startupPlugins.emplace_back(*name);
    g_strfreev(startup);

    if (gchar* page = g_key_file_get_string(file, "preferences", "StartPage", nullptr)) {
        if (*page)
            config.startPage = page;
        g_free(page);
    }
    // With no error requested, a missing or malformed entry reads as FALSE, which equals the
    // default.
    config.fullScreen = g_key_file_get_boolean(file, "preferences", "FullScreen", nullptr);
    config.windowWidth = positiveInteger(file, "preferences", "WindowWidth");
    config.windowHeight = positiveInteger(file, "preferences", "WindowHeight");
    g_key_file_free(file);
    return config;
}

}  // namespace shell

/*
 * Asks GLib for each folder; only the desktop can come back null, when none is set up, and the
 * home folder then takes its place.
 */
#include "Folders.h"

#include <glib.h>

namespace platform {

std::string userCachesDirectory()
{
    return g_get_user_cache_dir();
}

std::string userApplicationSupportDirectory()
{
    return g_get_user_data_dir();
}

std::string userDesktopDirectory()
{
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    return desktop ? desktop : g_get_home_dir();
}

std::string userConfigDirectory()
{
    return g_get_user_config_dir();
}

}  // namespace platform

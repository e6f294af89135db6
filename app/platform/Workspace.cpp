#include "Workspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <atomic>

#include "OpenFileLimit.h"

namespace platform {
namespace {

void launchedProgramSetup(gpointer)
{
    restoreOpenFileLimitForChild();
}

// The user's default application for the URL (its scheme's, else the one for its content), launched
// by this process so that the program starts with the limit of open files it would have had.
bool launchDefault(const std::string& url, std::string& failure)
{
    GError* error = nullptr;
    GAppInfo* application = nullptr;
    if (char* scheme = g_uri_parse_scheme(url.c_str())) {
        application = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
    }
    if (!application) {
        GFile* file = g_file_new_for_uri(url.c_str());
        application = g_file_query_default_handler(file, nullptr, &error);
        g_object_unref(file);
    }
    bool launched = false;
    if (application) {
        GList uris = {const_cast<char*>(url.c_str()), nullptr, nullptr};
        if (G_IS_DESKTOP_APP_INFO(application))
            launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(application), &uris, nullptr,
                                                                 G_SPAWN_SEARCH_PATH, &launchedProgramSetup, nullptr,
                                                                 nullptr, nullptr, &error);
        else
            launched = g_app_info_launch_uris(application, &uris, nullptr, &error);
        g_object_unref(application);
    }
    if (error) {
        failure = error->message;
        g_error_free(error);
    }
    return launched;
}

class GioWorkspace final : public Workspace {
public:
    void openURL(const std::string& url, Completion completion) override
    {
        auto* pending = new Pending{std::move(completion), false, {}};
        pending->opened = launchDefault(url, pending->error);
        // Reported from the main loop, as an opening that ends later would be.
        g_idle_add(&GioWorkspace::finished, pending);
    }

private:
    struct Pending {
        Completion completion;
        bool opened;
        std::string error;
    };

    static gboolean finished(gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        if (pending->completion)
            pending->completion(pending->opened, pending->error);
        delete pending;
        return G_SOURCE_REMOVE;
    }
};

std::atomic<Workspace*> replacement{nullptr};

}  // namespace

Workspace& Workspace::shared()
{
    if (Workspace* workspace = replacement.load())
        return *workspace;
    static GioWorkspace real;
    return real;
}

void Workspace::setShared(Workspace* workspace)
{
    replacement.store(workspace);
}

}  // namespace platform

#include "Workspace.h"

#include <gio/gio.h>

#include <atomic>

namespace platform {
namespace {

class GioWorkspace final : public Workspace {
public:
    void openURL(const std::string& url, Completion completion) override
    {
        auto* pending = new Completion(std::move(completion));
        g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, &GioWorkspace::finished, pending);
    }

private:
    static void finished(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* completion = static_cast<Completion*>(data);
        GError* error = nullptr;
        const bool opened = g_app_info_launch_default_for_uri_finish(result, &error);
        const std::string message = error ? error->message : "";
        if (error)
            g_error_free(error);
        if (*completion)
            (*completion)(opened, message);
        delete completion;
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

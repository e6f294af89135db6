/*
 * Maps a service name to a class name and that to one shared object. A look-up first tries the
 * stored objects, then has the main thread create a missing one; the mutex guards the object map
 * on both paths.
 */
#include "PluginObjects.h"

#include "Dispatch.h"
#include "PluginRegistry.h"
#include "ShellConfiguration.h"
#include "SystemLog.h"

namespace shell {

PluginObjects::PluginObjects(std::map<std::string, std::string> services, WebKitWebView* webView,
                             ShellWindowController* controller)
    : services_(std::move(services)), webView_(webView), controller_(controller)
{
}

std::string PluginObjects::classNameFor(const std::string& serviceName) const
{
    const auto found = services_.find(lowercaseServiceName(serviceName));
    return found == services_.end() ? std::string() : found->second;
}

Plugin* PluginObjects::lookUp(const std::string& serviceName)
{
    const std::string className = classNameFor(serviceName);
    if (className.empty())
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = objects_.find(className); found != objects_.end())
            return found->second.get();
    }
    // Plugins touch the web view as they are made, so they are made on the main thread.
    Plugin* plugin = nullptr;
    // The lock is released by now: if a background thread still held it, create would block on the
    // main thread while this thread waits for it.
    platform::mainQueueSync([&] { plugin = create(className); });
    return plugin;
}

Plugin* PluginObjects::create(const std::string& className)
{
    std::lock_guard lock(mutex_);
    // Another thread may have had the object made since lookUp checked.
    if (const auto found = objects_.find(className); found != objects_.end())
        return found->second.get();
    const PluginClassInfo* info = PluginRegistry::find(className);
    if (!info)
        return nullptr;
    std::unique_ptr<Plugin> object = info->create();
    object->initWithWebView(webView_);
    object->setViewController(controller_);
    object->setCommandDelegate(delegate_);
    Plugin* plugin = object.get();
    // Stored before the hook runs, so a hook that looks up its own service gets this object.
    objects_.emplace(className, std::move(object));
    plugin->pluginInitialize();
    return plugin;
}

}  // namespace shell

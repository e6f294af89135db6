// What plugins ask of the shell: answers, background work, other plugins, resources.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "PluginResult.h"

namespace shell {

class Plugin;

class CommandDelegate {
public:
    virtual ~CommandDelegate() = default;

    // The one plugin object mapped to the service name (any case), created on first use; null when
    // no class is mapped to the name or the class does not exist. Any thread.
    virtual Plugin* getCommandInstance(const std::string& pluginName) = 0;

    // The path of a file in the resources' www/ folder, when it exists.
    virtual std::optional<std::string> pathForResource(const std::string& resourcePath) = 0;

    // From any thread. Always queued to the main thread: the script gets the result after the
    // current action (and any other work already queued) has returned.
    virtual void sendPluginResult(const PluginResult& result, const std::string& callbackId) = 0;

    // Queues the task to the concurrent background pool and returns at once.
    virtual void runInBackground(std::function<void()> task) = 0;

    template <class T>
    T* getCommandInstanceAs(const std::string& pluginName)
    {
        return dynamic_cast<T*>(getCommandInstance(pluginName));
    }
};

}  // namespace shell

// The shell's command delegate.
#pragma once

#include <memory>

#include "CommandDelegate.h"

namespace shell {

class PluginObjects;
class ScriptBridge;

class CommandDelegateImpl : public CommandDelegate {
public:
    // wwwFolder: the resources' www/ folder. The bridge may go away before queued answers run.
    CommandDelegateImpl(PluginObjects* plugins, std::weak_ptr<ScriptBridge> bridge, std::string wwwFolder);

    Plugin* getCommandInstance(const std::string& pluginName) override;
    std::optional<std::string> pathForResource(const std::string& resourcePath) override;
    void sendPluginResult(const PluginResult& result, const std::string& callbackId) override;
    void runInBackground(std::function<void()> task) override;

private:
    PluginObjects* plugins_;
    std::weak_ptr<ScriptBridge> bridge_;
    std::string wwwFolder_;
};

}  // namespace shell

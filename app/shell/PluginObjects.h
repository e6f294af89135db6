// The plugin objects of one window controller: one per class, created on first use, kept for good.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Plugin.h"

namespace shell {

class CommandDelegate;

class PluginObjects {
public:
    PluginObjects(std::map<std::string, std::string> services, WebKitWebView* webView,
                  ShellWindowController* controller);
    // Given to every plugin made from then on.
    void setCommandDelegate(CommandDelegate* delegate) { delegate_ = delegate; }

    // The object for the service name (any case); null when nothing is mapped to the name or the class
    // does not exist. Creation happens on the main thread; other threads wait for it.
    Plugin* lookUp(const std::string& serviceName);

    // The class mapped to the service name (lower-cased), or empty.
    std::string classNameFor(const std::string& serviceName) const;

private:
    Plugin* create(const std::string& className);

    const std::map<std::string, std::string> services_;
    WebKitWebView* webView_;
    ShellWindowController* controller_;
    CommandDelegate* delegate_ = nullptr;
    std::recursive_mutex mutex_;  // a plugin's initialisation hook may look up another plugin
    std::map<std::string, std::unique_ptr<Plugin>> objects_;  // by class name
};

}  // namespace shell

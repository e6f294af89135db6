// The plugin classes the shell can create, by class name, each with its actions.
//
// A plugin's source file registers its class once:
//
//     static const shell::PluginClass<QorAppZip> kPluginClass("QorAppZip", {
//         {"toZip", &QorAppZip::toZip},
//         {"unZip", &QorAppZip::unZip},
//     });
//
// The shell calls an action on the main thread with the invoked command; the action answers
// through the command delegate's sendPluginResult, at once or later.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "InvokedCommand.h"
#include "Plugin.h"

namespace shell {

using PluginAction = std::function<void(Plugin&, const InvokedCommand&)>;

struct PluginClassInfo {
    std::function<std::unique_ptr<Plugin>()> create;
    std::map<std::string, PluginAction> actions;
};

class PluginRegistry {
public:
    static void add(const std::string& className, PluginClassInfo info);
    // Null when no class of that name exists.
    static const PluginClassInfo* find(const std::string& className);
};

template <class T>
class PluginClass {
public:
    using Method = void (T::*)(const InvokedCommand&);

    PluginClass(const char* className, std::initializer_list<std::pair<const char*, Method>> actions)
    {
        PluginClassInfo info;
        info.create = [] { return std::unique_ptr<Plugin>(new T()); };
        for (const auto& [name, method] : actions)
            info.actions.emplace(name, [method = method](Plugin& plugin, const InvokedCommand& command) {
                (static_cast<T&>(plugin).*method)(command);
            });
        PluginRegistry::add(className, std::move(info));
    }
};

}  // namespace shell

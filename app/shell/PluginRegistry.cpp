/*
 * Keeps one mutex-guarded table of plugin classes, filled by add and searched by find.
 */
#include "PluginRegistry.h"

#include <mutex>

namespace shell {
namespace {

// Filled by static registrations before main; read-only afterwards.
std::map<std::string, PluginClassInfo>& classes()
{
    // Built on first use, so static registrations in other source files can run in any order.
    static std::map<std::string, PluginClassInfo> table;
    return table;
}

std::mutex& tableMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void PluginRegistry::add(const std::string& className, PluginClassInfo info)
{
    std::lock_guard lock(tableMutex());
    classes()[className] = std::move(info);
}

const PluginClassInfo* PluginRegistry::find(const std::string& className)
{
    std::lock_guard lock(tableMutex());
    const auto found = classes().find(className);
    // The pointer stays valid, since map entries do not move when others are added.
    return found == classes().end() ? nullptr : &found->second;
}

}  // namespace shell

/*
 * Takes a command from service name to class name, class record, plugin object and action, and
 * stops with a log line at the first step that finds nothing.
 */
#include "CommandQueue.h"

#include "PlatformException.h"
#include "PluginObjects.h"
#include "PluginRegistry.h"
#include "SystemLog.h"

namespace shell {

bool CommandQueue::execute(const InvokedCommand& command)
{
    const std::string className = plugins_->classNameFor(command.className());
    if (className.empty()) {
        platform::log("ERROR: no plugin class is mapped to the service '" + command.className()
                      + "' (check the shell configuration)");
        return false;
    }
    const PluginClassInfo* info = PluginRegistry::find(className);
    // The class record is checked first, so an unregistered class never gets as far as object
    // creation.
    Plugin* plugin = info ? plugins_->lookUp(command.className()) : nullptr;
    if (!plugin) {
        platform::log("ERROR: plugin class '" + className + "' of the service '" + command.className()
                      + "' does not exist");
        return false;
    }
    // Action names must match exactly, case included, unlike service names.
    const auto action = info->actions.find(command.methodName());
    if (action == info->actions.end()) {
        platform::log("ERROR: method '" + command.methodName() + "' not defined in plugin '" + className + "'");
        return false;
    }
    try {
        action->second(*plugin, command);
    } catch (const std::exception& exception) {
        platform::log("ERROR: " + className + "." + command.methodName() + " raised "
                      + exceptionDescription(exception));
    } catch (...) {
        platform::log("ERROR: " + className + "." + command.methodName() + " raised an unknown exception");
    }
    // True means the action was found and called, even when it raised.
    return true;
}

}  // namespace shell

// Runs one invoked command: finds the plugin object and calls its action, on the main thread.
#pragma once

#include "InvokedCommand.h"

namespace shell {

class PluginObjects;

class CommandQueue {
public:
    explicit CommandQueue(PluginObjects* plugins) : plugins_(plugins) {}
    virtual ~CommandQueue() = default;

    // False when the service, its class or the action is missing (logged; the script gets no answer).
    // A failure escaping the action is logged and goes no further.
    virtual bool execute(const InvokedCommand& command);

private:
    PluginObjects* plugins_;
};

}  // namespace shell

// The application's command delegate: the shell's, with the plugin and resource look-ups passed on.
#pragma once

#include "CommandDelegateImpl.h"

class MainCommandDelegate : public shell::CommandDelegateImpl {
public:
    using shell::CommandDelegateImpl::CommandDelegateImpl;

    shell::Plugin* getCommandInstance(const std::string& pluginName) override;
    std::optional<std::string> pathForResource(const std::string& resourcePath) override;
};

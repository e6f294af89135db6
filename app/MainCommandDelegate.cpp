/*
 * Answers both look-ups with the base class's result; the qualified calls bypass virtual dispatch,
 * which would otherwise recurse without end.
 */
#include "MainCommandDelegate.h"

shell::Plugin* MainCommandDelegate::getCommandInstance(const std::string& pluginName)
{
    return shell::CommandDelegateImpl::getCommandInstance(pluginName);
}

std::optional<std::string> MainCommandDelegate::pathForResource(const std::string& resourcePath)
{
    return shell::CommandDelegateImpl::pathForResource(resourcePath);
}

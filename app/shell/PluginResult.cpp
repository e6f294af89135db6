/*
 * Builds a text result, leaving the payload at its default when the text is absent.
 */
#include "PluginResult.h"

namespace shell {

PluginResult PluginResult::withText(uint32_t status, std::optional<std::string> text)
{
    return text ? PluginResult(status, Value(std::move(*text))) : PluginResult(status);
}

}  // namespace shell

/*
 * Connects plugins to the shell: look-ups go to the shared plugin objects, resource paths are
 * checked against the www folder, and answers and background tasks are queued. An answer becomes
 * script text on the calling thread and reaches the bridge on the main thread.
 */
#include "CommandDelegateImpl.h"

#include <filesystem>

#include "Dispatch.h"
#include "PluginObjects.h"
#include "ScriptBridge.h"
#include "ScriptEncoding.h"

namespace shell {

CommandDelegateImpl::CommandDelegateImpl(PluginObjects* plugins, std::weak_ptr<ScriptBridge> bridge,
                                         std::string wwwFolder)
    : plugins_(plugins), bridge_(std::move(bridge)), wwwFolder_(std::move(wwwFolder))
{
}

Plugin* CommandDelegateImpl::getCommandInstance(const std::string& pluginName)
{
    return plugins_->lookUp(pluginName);
}

std::optional<std::string> CommandDelegateImpl::pathForResource(const std::string& resourcePath)
{
    const std::filesystem::path www(wwwFolder_);
    const std::filesystem::path candidate = (www / resourcePath).lexically_normal();
    // Only files inside www/ are resources of the page.
    const auto relative = candidate.lexically_relative(www);
    // The first path element decides: with www at /app/www, "../x" gives /app/x, whose relative
    // path starts with ".." and is refused. An absolute path replaces www altogether and is judged
    // the same way.
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error))
        return std::nullopt;
    return candidate.string();
}

void CommandDelegateImpl::sendPluginResult(const PluginResult& result, const std::string& callbackId)
{
    // Encoded here so that large payloads do not hold up the main thread any longer than needed.
    std::string payload = toScriptLiteral(result.payload());
    // The lambda keeps its own copies, since result may be gone when it runs; an answer whose
    // bridge has gone is dropped.
    platform::mainQueueAsync([bridge = bridge_, callbackId, status = result.status(), payload = std::move(payload),
                              bytes = result.payload().kind() == Value::Kind::Bytes, keep = result.keepCallback()] {
        if (auto alive = bridge.lock())
            alive->deliver(callbackId, status, payload, bytes, keep);
    });
}

void CommandDelegateImpl::runInBackground(std::function<void()> task)
{
    platform::globalQueueAsync(std::move(task));
}

}  // namespace shell

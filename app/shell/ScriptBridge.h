// The web view's side of the bridge. Page scripts post {callbackId, service, action, args} to the
// message handler "tessaly"; answers go back by evaluating tessaly.nativeCallback(...) in the page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "InvokedCommand.h"

namespace shell {

inline constexpr const char* kScriptMessageHandler = "tessaly";

class ScriptBridge {
public:
    using CommandHandler = std::function<void(const InvokedCommand&)>;

    ScriptBridge(WebKitWebView* webView, CommandHandler handler);
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // Main thread only: hands one answer (status, payload as script literal, keep flag) to the page.
    // Whether the payload is bytes travels beside it: a dictionary that looks like an array-buffer
    // record stays a dictionary.
    void deliver(const std::string& callbackId, uint32_t status, const std::string& payloadLiteral, bool payloadIsBytes,
                 bool keepCallback);

    // The invoked command in a posted message; nothing when the message is not a call or its
    // arguments nest too deep (as a list or dictionary that holds itself does).
    static std::optional<InvokedCommand> decode(JSCValue* message);

private:
    static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

    WebKitWebView* webView_;
    WebKitUserContentManager* contentManager_;
    CommandHandler handler_;
    gulong signal_ = 0;
};

}  // namespace shell

// The web view's side of the bridge. The message handler "tessaly" exists only in a script world of
// ours, which no page script can enter. A relay in that world, present in the top frame's documents
// only, takes the calls that the page script dispatches at the top window as "tessaly-call" events
// ({callbackId, service, action, args}) and posts them to the handler with a secret of its document:
// so no other frame (a sandboxed one, one of the page's own origin, a frame inside either) gets a
// call through of its own. Answers ({callbackId, status, payload, keepCallback, payloadIsBytes}) are
// evaluated in that world, whose relay hands them to its page as a "tessaly-answer" event at the
// window when the secret is its document's.
//
// Answers go only to the page load that made the call: every committed load starts a new
// generation, the callback identifier handed to plugins carries the generation and the document
// secret of its call, an answer of an earlier generation is dropped here, and one that arrives after
// the engine committed a new document, before we heard of it, is dropped by that document's relay.
// A call whose arguments exceed the budget (CallBudget.h) is answered with an error at once; the page
// script and the relay send such a call on without its arguments.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "InvokedCommand.h"

namespace shell {

inline constexpr const char* kScriptMessageHandler = "tessaly";
// The script world that holds the handler and the relay; page scripts have no way into it.
inline constexpr const char* kScriptWorld = "tessaly-bridge";

class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
public:
    using CommandHandler = std::function<void(const InvokedCommand&)>;

    ScriptBridge(WebKitWebView* webView, CommandHandler handler);
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // Main thread only: hands one answer (status, payload as script literal, keep flag) to the page
    // load that made the call. Whether the payload is bytes travels beside it: a dictionary that
    // looks like an array-buffer record stays a dictionary.
    void deliver(const std::string& callbackId, uint32_t status, const std::string& payloadLiteral, bool payloadIsBytes,
                 bool keepCallback);

    // Page loads committed so far.
    unsigned long generation() const { return generation_; }

    // The callback identifier as plugins see it: the page's own, tagged with the load generation and
    // the document secret of the call.
    static std::string taggedCallbackId(unsigned long generation, const std::string& documentSecret,
                                        const std::string& pageCallbackId);

    // A posted message: the invoked command (with the tagged callback identifier) when it is a call
    // the bridge takes; only the tagged identifier when it is a call whose arguments nest too deep
    // (as a list or dictionary that holds itself does) or hold more values than the budget
    // (CallBudget.h), or one that came marked refused for that; neither when it is no call.
    struct Message {
        std::optional<InvokedCommand> command;
        std::string refusedCallbackId;
    };
    static Message decode(JSCValue* message, unsigned long generation);

private:
    static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    WebKitWebView* webView_;
    WebKitUserContentManager* contentManager_;
    WebKitUserScript* relay_;
    WebKitUserScript* pageBudget_;
    CommandHandler handler_;
    gulong signal_ = 0;
    gulong loadSignal_ = 0;
    unsigned long generation_ = 0;
};

}  // namespace shell

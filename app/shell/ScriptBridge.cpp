#include "ScriptBridge.h"

#include <memory>

#include "CallBudget.h"
#include "CallbackGuard.h"
#include "Dispatch.h"
#include "PluginResult.h"
#include "ScriptEncoding.h"
#include "SystemLog.h"

namespace shell {
namespace {

std::string takeString(char* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Owns one reference of a script value.
using ScriptValue = std::unique_ptr<JSCValue, decltype(&g_object_unref)>;

ScriptValue property(JSCValue* object, const char* name)
{
    return ScriptValue(jsc_value_object_get_property(object, name), g_object_unref);
}

std::optional<std::string> stringProperty(JSCValue* object, const char* name)
{
    const ScriptValue value = property(object, name);
    if (!jsc_value_is_string(value.get()))
        return std::nullopt;
    return takeString(jsc_value_to_string(value.get()));
}

struct NestedTooDeep {};
struct OverBudget {};

// What one message may still hold; lengths and counts are checked against it before any element is read.
class Budget {
public:
    void spend(double count)
    {
        require(count);
        left_ -= static_cast<size_t>(count);
    }
    void require(double count) const
    {
        if (!(count >= 0) || count > static_cast<double>(left_))
            throw OverBudget();
    }

private:
    size_t left_ = kMaxValuesPerMessage;
};

Value toValue(JSCValue* value, int depth, Budget& budget);

List toList(JSCValue* array, bool topLevel, int depth, Budget& budget);

// {"type":"ArrayBuffer","data":"<base 64>"}: the page's form of a byte buffer.
std::optional<Bytes> arrayBufferRecord(JSCValue* value)
{
    if (!jsc_value_is_object(value) || jsc_value_is_array(value))
        return std::nullopt;
    const auto type = stringProperty(value, "type");
    if (!type || *type != kArrayBufferType)
        return std::nullopt;
    const auto data = stringProperty(value, "data");
    if (!data)
        return std::nullopt;
    gsize length = 0;
    guchar* decoded = g_base64_decode(data->c_str(), &length);
    Bytes bytes(decoded, decoded + length);
    g_free(decoded);
    return bytes;
}

Value toValue(JSCValue* value, int depth, Budget& budget)
{
    if (depth > kMaxNesting)
        throw NestedTooDeep();
    if (jsc_value_is_null(value) || jsc_value_is_undefined(value))
        return Value();
    if (jsc_value_is_boolean(value))
        return Value(jsc_value_to_boolean(value) != FALSE);
    if (jsc_value_is_number(value))
        return Value(jsc_value_to_double(value));
    if (jsc_value_is_string(value))
        return Value(takeString(jsc_value_to_string(value)));
    if (jsc_value_is_array(value))
        return Value(toList(value, false, depth, budget));
    if (jsc_value_is_object(value)) {
        // Listing a typed array's names costs a string per element: its length comes first.
        if (jsc_value_is_typed_array(value))
            budget.require(static_cast<double>(jsc_value_typed_array_get_length(value)));
        Dictionary dictionary;
        const std::unique_ptr<gchar*, decltype(&g_strfreev)> names(jsc_value_object_enumerate_properties(value),
                                                                   g_strfreev);
        budget.spend(names ? g_strv_length(names.get()) : 0);
        for (gchar** name = names.get(); name && *name; ++name)
            dictionary.emplace(*name, toValue(property(value, *name).get(), depth + 1, budget));
        return Value(std::move(dictionary));
    }
    return Value();
}

List toList(JSCValue* array, bool topLevel, int depth, Budget& budget)
{
    // Read as a number: a length of 2^31 or more would wrap as a 32-bit integer.
    const double length = jsc_value_to_double(property(array, "length").get());
    budget.spend(length);
    const auto count = static_cast<guint>(length);
    List list;
    list.reserve(count);
    for (guint i = 0; i < count; ++i) {
        const ScriptValue element(jsc_value_object_get_property_at_index(array, i), g_object_unref);
        std::optional<Bytes> bytes = topLevel ? arrayBufferRecord(element.get()) : std::nullopt;
        list.push_back(bytes ? Value(std::move(*bytes)) : toValue(element.get(), depth + 1, budget));
    }
    return list;
}

// Runs in our world before any script of each top-frame document. Only events dispatched at the top
// window itself count: a frame's window is not it, and a frame of another origin cannot dispatch at
// it. Reading the detail copies the call into this world once (null when it cannot be copied). The
// call stops here, so the page's own listeners never see it; taking it cancels the event, which
// tells the page script that the call went out. Posting copies the message again, element by
// element: only the call's own fields go, and arguments over the budget stay here, the call going
// on marked refused (as the page script sends such a call).
// Each document's relay has a secret of its own, which goes out with every call and comes back with
// its answer: answers are evaluated in this world of whatever document is shown when they arrive,
// and only the document that made the call hands them to its page (as a "tessaly-answer" event at
// the window). The result tells the native side whether it did.
constexpr char kRelaySource[] = R"((function () {
  "use strict";
  const handler = window.webkit.messageHandlers.tessaly;
  const fits = @CALL_BUDGET@;
  const text = function (value) {
    return typeof value === "string" ? value : undefined;
  };
  const secret = Array.from(crypto.getRandomValues(new Uint32Array(4)), function (n) {
    return n.toString(16).padStart(8, "0");
  }).join("");
  window.addEventListener("tessaly-call", function (event) {
    if (event.target !== window) return;
    event.stopImmediatePropagation();
    const call = event.detail;
    if (call === null) return;
    const posted = {callbackId: text(call.callbackId), service: text(call.service), action: text(call.action)};
    // Arguments that are no list are never read natively, and posting them would copy them unchecked.
    if (call.refused === true || !fits(call.args, false))
      posted.refused = true;
    else if (Array.isArray(call.args))
      posted.args = call.args;
    handler.postMessage({document: secret, call: posted});
    event.preventDefault();
  }, true);
  Object.defineProperty(window, "tessalyAnswer", {value: function (answer) {
    if (answer.document !== secret) return false;
    window.dispatchEvent(new CustomEvent("tessaly-answer", {detail: answer.answer}));
    return true;
  }});
})();)";

// The budget's check for the page script, in every frame's page world before any script of it:
// tessaly.js keeps a call whose arguments exceed the budget from copying them out of the page.
constexpr char kPageBudgetSource[] = R"(Object.defineProperty(window, "tessalyCallFits", {value: @CALL_BUDGET@});)";

// The script with the budget's check in place of its mark.
std::string withCallBudget(const char* source)
{
    std::string script = source;
    const std::string mark = "@CALL_BUDGET@";
    script.replace(script.find(mark), mark.size(), callBudgetScript());
    return script;
}

WebKitUserScript* userScript(const char* source, WebKitUserContentInjectedFrames frames, const char* world)
{
    const std::string script = withCallBudget(source);
    return world ? webkit_user_script_new_for_world(script.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    world, nullptr, nullptr)
                 : webkit_user_script_new(script.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                          nullptr);
}

// "<generation>/<document secret>/<the page's identifier>"
constexpr char kTagSeparator = '/';

bool isDocumentSecret(const std::string& text)
{
    return !text.empty() && text.size() <= 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct TaggedCall {
    unsigned long generation;
    std::string documentSecret;
    std::string pageCallbackId;
};

// The page load and document a tagged identifier was made in, and the page's identifier.
std::optional<TaggedCall> untagged(const std::string& callbackId)
{
    const size_t first = callbackId.find(kTagSeparator);
    if (first == std::string::npos || first == 0)
        return std::nullopt;
    unsigned long generation = 0;
    for (size_t i = 0; i < first; ++i) {
        const char c = callbackId[i];
        if (c < '0' || c > '9' || generation > (~0UL - 9) / 10)
            return std::nullopt;
        generation = generation * 10 + static_cast<unsigned long>(c - '0');
    }
    const size_t second = callbackId.find(kTagSeparator, first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    std::string secret = callbackId.substr(first + 1, second - first - 1);
    if (!isDocumentSecret(secret))
        return std::nullopt;
    return TaggedCall{generation, std::move(secret), callbackId.substr(second + 1)};
}

// Told what became of one answer: whether the document that made the call took it.
void answerHandedOver(GObject* view, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<std::string> callbackId(static_cast<std::string*>(data));
    GError* error = nullptr;
    JSCValue* taken = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!taken || !jsc_value_is_boolean(taken) || !jsc_value_to_boolean(taken))
        platform::log("answer to a call of an earlier page load dropped: " + *callbackId);
    g_clear_error(&error);
    if (taken)
        g_object_unref(taken);
}

// What a call the bridge cannot take is answered with.
constexpr char kRefusedCall[] = "the call's arguments nest too deep or hold too many values";

}  // namespace

ScriptBridge::ScriptBridge(WebKitWebView* webView, CommandHandler handler)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))),
      contentManager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(webView)))),
      relay_(userScript(kRelaySource, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kScriptWorld)),
      pageBudget_(userScript(kPageBudgetSource, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr)),
      handler_(std::move(handler))
{
    const std::string signal = std::string("script-message-received::") + kScriptMessageHandler;
    signal_ = g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(&ScriptBridge::received), this);
    loadSignal_ = g_signal_connect(webView_, "load-changed", G_CALLBACK(&ScriptBridge::loadChanged), this);
    webkit_user_content_manager_register_script_message_handler_in_world(contentManager_, kScriptMessageHandler,
                                                                         kScriptWorld);
    webkit_user_content_manager_add_script(contentManager_, relay_);
    webkit_user_content_manager_add_script(contentManager_, pageBudget_);
}

ScriptBridge::~ScriptBridge()
{
    g_signal_handler_disconnect(webView_, loadSignal_);
    webkit_user_content_manager_remove_script(contentManager_, pageBudget_);
    webkit_user_script_unref(pageBudget_);
    webkit_user_content_manager_remove_script(contentManager_, relay_);
    webkit_user_script_unref(relay_);
    webkit_user_content_manager_unregister_script_message_handler_in_world(contentManager_, kScriptMessageHandler,
                                                                           kScriptWorld);
    g_signal_handler_disconnect(contentManager_, signal_);
    g_object_unref(contentManager_);
    g_object_unref(webView_);
}

ScriptBridge::Message ScriptBridge::decode(JSCValue* message, unsigned long generation)
{
    Message decoded;
    if (!jsc_value_is_object(message))
        return decoded;
    const auto secret = stringProperty(message, "document");
    const ScriptValue call = property(message, "call");
    if (!secret || !isDocumentSecret(*secret) || !jsc_value_is_object(call.get()))
        return decoded;
    auto callbackId = stringProperty(call.get(), "callbackId");
    auto service = stringProperty(call.get(), "service");
    auto action = stringProperty(call.get(), "action");
    if (!callbackId || !service || !action)
        return decoded;
    std::string tagged = taggedCallbackId(generation, *secret, *callbackId);
    // Arguments over the budget stayed behind, in the page or in the relay.
    const ScriptValue refused = property(call.get(), "refused");
    if (jsc_value_is_boolean(refused.get()) && jsc_value_to_boolean(refused.get())) {
        decoded.refusedCallbackId = std::move(tagged);
        return decoded;
    }
    const ScriptValue args = property(call.get(), "args");
    List arguments;
    try {
        Budget budget;
        if (jsc_value_is_array(args.get()))
            arguments = toList(args.get(), true, 0, budget);
    } catch (const NestedTooDeep&) {
        decoded.refusedCallbackId = std::move(tagged);
        return decoded;
    } catch (const OverBudget&) {
        decoded.refusedCallbackId = std::move(tagged);
        return decoded;
    }
    decoded.command.emplace(std::move(tagged), std::move(*service), std::move(*action), std::move(arguments));
    return decoded;
}

std::string ScriptBridge::taggedCallbackId(unsigned long generation, const std::string& documentSecret,
                                           const std::string& pageCallbackId)
{
    return std::to_string(generation) + kTagSeparator + documentSecret + kTagSeparator + pageCallbackId;
}

void ScriptBridge::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    // Same-document changes (hash, history state) commit nothing: their calls stay answerable.
    if (event == WEBKIT_LOAD_COMMITTED)
        ++static_cast<ScriptBridge*>(self)->generation_;
}

void ScriptBridge::received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto* bridge = static_cast<ScriptBridge*>(self);
    // A GLib signal handler: nothing may leave it.
    platform::guardCallback(
        [&] {
            Message message = decode(webkit_javascript_result_get_js_value(result), bridge->generation_);
            if (!message.refusedCallbackId.empty()) {
                platform::log("ERROR: a script call was refused, " + std::string(kRefusedCall) + ": "
                              + message.refusedCallbackId);
                // Answered as the plugins' answers are: later, on the main loop.
                platform::mainQueueAsync([bridge = bridge->weak_from_this(), callbackId = message.refusedCallbackId] {
                    if (auto alive = bridge.lock())
                        alive->deliver(callbackId, CommandStatusError,
                                       toScriptLiteral(Value(std::string(kRefusedCall))), false, false);
                });
                return;
            }
            if (!message.command) {
                platform::log("ERROR: a script message that is no call was ignored");
                return;
            }
            bridge->handler_(*message.command);
        },
        [](const char* what) {
            platform::log(what ? std::string("ERROR: a script message raised ") + what
                               : "ERROR: a script message raised an unknown exception");
        });
}

void ScriptBridge::deliver(const std::string& callbackId, uint32_t status, const std::string& payloadLiteral,
                           bool payloadIsBytes, bool keepCallback)
{
    // WebKit belongs to the main thread; an answer from anywhere else would be a fault of the shell.
    if (!platform::isMainThread()) {
        g_critical("script answer for %s off the main thread dropped", callbackId.c_str());
        return;
    }
    const auto call = untagged(callbackId);
    if (!call || call->generation != generation_) {
        platform::log("answer to a call of an earlier page load dropped: " + callbackId);
        return;
    }
    // A call of a global path with one JSON value as its argument: the engine runs a script of this
    // form without compiling it, which for a large payload is most of the cost of the answer (a
    // payload that is no JSON, such as a "__proto__" key, takes the compiled path, with the same result).
    // It runs in our world of the document shown when it arrives, which hands it on only if it is the
    // document that made the call.
    std::string script = "tessalyAnswer({\"document\":\"";
    script.reserve(payloadLiteral.size() + call->pageCallbackId.size() + 192);
    script += call->documentSecret;
    script += "\",\"answer\":{\"callbackId\":";
    script += toScriptLiteral(Value(call->pageCallbackId));
    script += ",\"status\":";
    script += std::to_string(status);
    script += ",\"payload\":";
    script += payloadLiteral;
    script += ",\"keepCallback\":";
    script += keepCallback ? "true" : "false";
    script += ",\"payloadIsBytes\":";
    script += payloadIsBytes ? "true" : "false";
    script += "}})";
    webkit_web_view_evaluate_javascript(webView_, script.data(), static_cast<gssize>(script.size()), kScriptWorld,
                                        nullptr, nullptr, answerHandedOver, new std::string(callbackId));
}

}  // namespace shell

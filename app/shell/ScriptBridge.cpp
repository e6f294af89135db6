#include "ScriptBridge.h"

#include <memory>

#include "CallbackGuard.h"
#include "Dispatch.h"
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

// Messages are structured clones, which keep cycles: without a bound, a list or dictionary that
// holds itself would recurse until the stack ran out.
constexpr int kMaxNesting = 512;

struct NestedTooDeep {};
struct OverBudget {};

// What one message may still hold; lengths and counts are checked against it before any element is read.
class Budget {
public:
    void spend(double count)
    {
        if (!(count >= 0) || count > static_cast<double>(left_))
            throw OverBudget();
        left_ -= static_cast<size_t>(count);
    }

private:
    size_t left_ = ScriptBridge::kMaxValuesPerMessage;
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
// tells the page script that the call went out.
constexpr char kRelaySource[] = R"((function () {
  "use strict";
  const handler = window.webkit.messageHandlers.tessaly;
  window.addEventListener("tessaly-call", function (event) {
    if (event.target !== window) return;
    event.stopImmediatePropagation();
    const call = event.detail;
    if (call === null) return;
    handler.postMessage(call);
    event.preventDefault();
  }, true);
})();)";

// "<generation>/<the page's identifier>"
constexpr char kGenerationSeparator = '/';

// The generation a tagged identifier was made in, and the page's identifier.
std::optional<std::pair<unsigned long, std::string>> untagged(const std::string& callbackId)
{
    const size_t separator = callbackId.find(kGenerationSeparator);
    if (separator == std::string::npos || separator == 0)
        return std::nullopt;
    unsigned long generation = 0;
    for (size_t i = 0; i < separator; ++i) {
        const char c = callbackId[i];
        if (c < '0' || c > '9' || generation > (~0UL - 9) / 10)
            return std::nullopt;
        generation = generation * 10 + static_cast<unsigned long>(c - '0');
    }
    return std::make_pair(generation, callbackId.substr(separator + 1));
}

}  // namespace

ScriptBridge::ScriptBridge(WebKitWebView* webView, CommandHandler handler)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))),
      contentManager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(webView)))),
      relay_(webkit_user_script_new_for_world(kRelaySource, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld, nullptr,
                                              nullptr)),
      handler_(std::move(handler))
{
    const std::string signal = std::string("script-message-received::") + kScriptMessageHandler;
    signal_ = g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(&ScriptBridge::received), this);
    loadSignal_ = g_signal_connect(webView_, "load-changed", G_CALLBACK(&ScriptBridge::loadChanged), this);
    webkit_user_content_manager_register_script_message_handler_in_world(contentManager_, kScriptMessageHandler,
                                                                         kScriptWorld);
    webkit_user_content_manager_add_script(contentManager_, relay_);
}

ScriptBridge::~ScriptBridge()
{
    g_signal_handler_disconnect(webView_, loadSignal_);
    webkit_user_content_manager_remove_script(contentManager_, relay_);
    webkit_user_script_unref(relay_);
    webkit_user_content_manager_unregister_script_message_handler_in_world(contentManager_, kScriptMessageHandler,
                                                                           kScriptWorld);
    g_signal_handler_disconnect(contentManager_, signal_);
    g_object_unref(contentManager_);
    g_object_unref(webView_);
}

std::optional<InvokedCommand> ScriptBridge::decode(JSCValue* message)
{
    return decodeCall(message, {});
}

std::optional<InvokedCommand> ScriptBridge::decodeCall(JSCValue* message, const std::string& callbackPrefix)
{
    if (!jsc_value_is_object(message))
        return std::nullopt;
    auto callbackId = stringProperty(message, "callbackId");
    auto service = stringProperty(message, "service");
    auto action = stringProperty(message, "action");
    if (!callbackId || !service || !action)
        return std::nullopt;
    const ScriptValue args = property(message, "args");
    List arguments;
    try {
        Budget budget;
        if (jsc_value_is_array(args.get()))
            arguments = toList(args.get(), true, 0, budget);
    } catch (const NestedTooDeep&) {
        return std::nullopt;
    } catch (const OverBudget&) {
        return std::nullopt;
    }
    return InvokedCommand(callbackPrefix + *callbackId, std::move(*service), std::move(*action), std::move(arguments));
}

std::string ScriptBridge::taggedCallbackId(unsigned long generation, const std::string& pageCallbackId)
{
    return std::to_string(generation) + kGenerationSeparator + pageCallbackId;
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
            const std::optional<InvokedCommand> command =
                decodeCall(webkit_javascript_result_get_js_value(result), taggedCallbackId(bridge->generation_, {}));
            if (!command) {
                platform::log("ERROR: a script message that is no call was ignored");
                return;
            }
            bridge->handler_(*command);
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
    if (!call || call->first != generation_) {
        platform::log("answer to a call of an earlier page load dropped: " + callbackId);
        return;
    }
    // A call of a global path with one JSON value as its argument: the engine runs a script of this
    // form without compiling it, which for a large payload is most of the cost of the answer (a
    // payload that is no JSON, such as a "__proto__" key, takes the compiled path, with the same result).
    std::string script = "tessaly.nativeCallback({\"callbackId\":";
    script.reserve(payloadLiteral.size() + call->second.size() + 128);
    script += toScriptLiteral(Value(call->second));
    script += ",\"status\":";
    script += std::to_string(status);
    script += ",\"payload\":";
    script += payloadLiteral;
    script += ",\"keepCallback\":";
    script += keepCallback ? "true" : "false";
    script += ",\"payloadIsBytes\":";
    script += payloadIsBytes ? "true" : "false";
    script += '}';
    script += ')';
    webkit_web_view_evaluate_javascript(webView_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace shell

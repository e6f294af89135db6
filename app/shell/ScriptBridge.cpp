#include "ScriptBridge.h"

#include <memory>

#include "Dispatch.h"
#include "ScriptEncoding.h"
#include "SystemLog.h"

namespace shell {
namespace {

std::string takeString(char* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Owns one reference of a script value.
using ScriptValue = std::unique_ptr<JSCValue, decltype(&g_object_unref)>;

ScriptValue property(JSCValue* object, const char* name) {
    return ScriptValue(jsc_value_object_get_property(object, name), g_object_unref);
}

std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
    const ScriptValue value = property(object, name);
    if (!jsc_value_is_string(value.get())) return std::nullopt;
    return takeString(jsc_value_to_string(value.get()));
}

// Messages are structured clones, which keep cycles: without a bound, a list or dictionary that
// holds itself would recurse until the stack ran out.
constexpr int kMaxNesting = 512;

struct NestedTooDeep {};

Value toValue(JSCValue* value, int depth);

List toList(JSCValue* array, bool topLevel, int depth);

// {"type":"ArrayBuffer","data":"<base 64>"}: the page's form of a byte buffer.
std::optional<Bytes> arrayBufferRecord(JSCValue* value) {
    if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return std::nullopt;
    const auto type = stringProperty(value, "type");
    if (!type || *type != kArrayBufferType) return std::nullopt;
    const auto data = stringProperty(value, "data");
    if (!data) return std::nullopt;
    gsize length = 0;
    guchar* decoded = g_base64_decode(data->c_str(), &length);
    Bytes bytes(decoded, decoded + length);
    g_free(decoded);
    return bytes;
}

Value toValue(JSCValue* value, int depth) {
    if (depth > kMaxNesting) throw NestedTooDeep();
    if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return Value();
    if (jsc_value_is_boolean(value)) return Value(jsc_value_to_boolean(value) != FALSE);
    if (jsc_value_is_number(value)) return Value(jsc_value_to_double(value));
    if (jsc_value_is_string(value)) return Value(takeString(jsc_value_to_string(value)));
    if (jsc_value_is_array(value)) return Value(toList(value, false, depth));
    if (jsc_value_is_object(value)) {
        Dictionary dictionary;
        const std::unique_ptr<gchar*, decltype(&g_strfreev)> names(jsc_value_object_enumerate_properties(value),
                                                                   g_strfreev);
        for (gchar** name = names.get(); name && *name; ++name)
            dictionary.emplace(*name, toValue(property(value, *name).get(), depth + 1));
        return Value(std::move(dictionary));
    }
    return Value();
}

List toList(JSCValue* array, bool topLevel, int depth) {
    List list;
    const int32_t length = jsc_value_to_int32(property(array, "length").get());
    for (int32_t i = 0; i < length; ++i) {
        const ScriptValue element(jsc_value_object_get_property_at_index(array, static_cast<guint>(i)), g_object_unref);
        std::optional<Bytes> bytes = topLevel ? arrayBufferRecord(element.get()) : std::nullopt;
        list.push_back(bytes ? Value(std::move(*bytes)) : toValue(element.get(), depth + 1));
    }
    return list;
}

}  // namespace

ScriptBridge::ScriptBridge(WebKitWebView* webView, CommandHandler handler)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))),
      contentManager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(webView)))),
      handler_(std::move(handler)) {
    const std::string signal = std::string("script-message-received::") + kScriptMessageHandler;
    signal_ = g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(&ScriptBridge::received), this);
    webkit_user_content_manager_register_script_message_handler(contentManager_, kScriptMessageHandler);
}

ScriptBridge::~ScriptBridge() {
    webkit_user_content_manager_unregister_script_message_handler(contentManager_, kScriptMessageHandler);
    g_signal_handler_disconnect(contentManager_, signal_);
    g_object_unref(contentManager_);
    g_object_unref(webView_);
}

std::optional<InvokedCommand> ScriptBridge::decode(JSCValue* message) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    auto callbackId = stringProperty(message, "callbackId");
    auto service = stringProperty(message, "service");
    auto action = stringProperty(message, "action");
    if (!callbackId || !service || !action) return std::nullopt;
    const ScriptValue args = property(message, "args");
    List arguments;
    try {
        if (jsc_value_is_array(args.get())) arguments = toList(args.get(), true, 0);
    } catch (const NestedTooDeep&) {
        return std::nullopt;
    }
    return InvokedCommand(std::move(*callbackId), std::move(*service), std::move(*action), std::move(arguments));
}

void ScriptBridge::received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* bridge = static_cast<ScriptBridge*>(self);
    std::optional<InvokedCommand> command = decode(webkit_javascript_result_get_js_value(result));
    if (!command) {
        platform::log("ERROR: a script message that is no call was ignored");
        return;
    }
    bridge->handler_(*command);
}

void ScriptBridge::deliver(const std::string& callbackId, uint32_t status, const std::string& payloadLiteral,
                           bool payloadIsBytes, bool keepCallback) {
    // WebKit belongs to the main thread; an answer from anywhere else would be a fault of the shell.
    if (!platform::isMainThread()) {
        g_critical("script answer for %s off the main thread dropped", callbackId.c_str());
        return;
    }
    std::string script = "window.tessaly&&tessaly.nativeCallback(";
    script += toScriptLiteral(Value(callbackId));
    script += ',' + std::to_string(status) + ',' + payloadLiteral + ',' + (keepCallback ? "true" : "false") + ',' +
              (payloadIsBytes ? "true" : "false") + ')';
    webkit_web_view_evaluate_javascript(webView_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace shell

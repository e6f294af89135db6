#include "ScriptBridge.h"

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

JSCValue* property(JSCValue* object, const char* name) { return jsc_value_object_get_property(object, name); }

std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
    JSCValue* value = property(object, name);
    std::optional<std::string> result;
    if (jsc_value_is_string(value)) result = takeString(jsc_value_to_string(value));
    g_object_unref(value);
    return result;
}

Value toValue(JSCValue* value);

List toList(JSCValue* array, bool topLevel);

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

Value toValue(JSCValue* value) {
    if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return Value();
    if (jsc_value_is_boolean(value)) return Value(jsc_value_to_boolean(value) != FALSE);
    if (jsc_value_is_number(value)) return Value(jsc_value_to_double(value));
    if (jsc_value_is_string(value)) return Value(takeString(jsc_value_to_string(value)));
    if (jsc_value_is_array(value)) return Value(toList(value, false));
    if (jsc_value_is_object(value)) {
        Dictionary dictionary;
        gchar** names = jsc_value_object_enumerate_properties(value);
        for (gchar** name = names; name && *name; ++name) {
            JSCValue* element = property(value, *name);
            dictionary.emplace(*name, toValue(element));
            g_object_unref(element);
        }
        g_strfreev(names);
        return Value(std::move(dictionary));
    }
    return Value();
}

List toList(JSCValue* array, bool topLevel) {
    List list;
    JSCValue* lengthValue = property(array, "length");
    const int32_t length = jsc_value_to_int32(lengthValue);
    g_object_unref(lengthValue);
    for (int32_t i = 0; i < length; ++i) {
        JSCValue* element = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
        std::optional<Bytes> bytes = topLevel ? arrayBufferRecord(element) : std::nullopt;
        list.push_back(bytes ? Value(std::move(*bytes)) : toValue(element));
        g_object_unref(element);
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
    JSCValue* args = property(message, "args");
    List arguments = jsc_value_is_array(args) ? toList(args, true) : List();
    g_object_unref(args);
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

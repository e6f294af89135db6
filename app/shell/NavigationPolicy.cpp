#include "NavigationPolicy.h"

#include <filesystem>
#include <memory>

#include "SystemLog.h"
#include "UserActivation.h"
#include "Workspace.h"

namespace shell {
namespace {

struct Policy {
    std::string wwwFolder;
    UserActivation activation;
};

void deletePolicy(gpointer data, GClosure*)
{
    delete static_cast<Policy*>(data);
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = requested ? requested : "";
    if (isApplicationPage(uri, static_cast<Policy*>(data)->wwwFolder))
        return FALSE;

    webkit_policy_decision_ignore(decision);
    // Only the user's own click leaves, one address per press: the decision does not say which frame
    // asked, a frame's script (a sandboxed one's too) can click links or open windows as often as it
    // likes, and the engine counts what a click's handler and its timers do as the click.
    if ((type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
         || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        && webkit_navigation_action_is_user_gesture(action) && isWebLink(uri)
        && static_cast<Policy*>(data)->activation.consume()) {
        platform::log("link opened in the default browser: " + uri);
        platform::Workspace::shared().openURL(uri, nullptr);
    } else {
        platform::log("navigation away from the application's pages refused: " + uri);
    }
    return TRUE;
}

GtkWidget* createView(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

// The user's presses as GTK delivers them to the web view, before the engine sees them.
gboolean userInput(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto& activation = static_cast<Policy*>(data)->activation;
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
    case GDK_KEY_PRESS:
        activation.pressed();
        break;
    case GDK_BUTTON_RELEASE:
    case GDK_TOUCH_END:
        activation.released();
        break;
    default:  // a double click's extra event is no press of its own
        break;
    }
    return FALSE;
}

}  // namespace

bool isApplicationPage(const std::string& uri, const std::string& wwwFolder)
{
    if (uri == "about:blank" || uri == "about:srcdoc")
        return true;
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return false;
    const std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(parsed, g_uri_unref);
    const char* host = g_uri_get_host(parsed);
    if (g_strcmp0(g_uri_get_scheme(parsed), "file") != 0 || (host && *host && g_strcmp0(host, "localhost") != 0))
        return false;
    const std::filesystem::path www = std::filesystem::path(wwwFolder).lexically_normal();
    const std::filesystem::path path = std::filesystem::path(g_uri_get_path(parsed)).lexically_normal();
    const std::filesystem::path relative = path.lexically_relative(www);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

bool isWebLink(const std::string& uri)
{
    const char* scheme = g_uri_peek_scheme(uri.c_str());  // lower-cased
    return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https") || g_str_equal(scheme, "mailto"));
}

void restrictNavigation(WebKitWebView* webView, std::string wwwFolder)
{
    // Lives as long as the web view's handlers: all go when the web view does.
    auto* policy = new Policy{std::move(wwwFolder), UserActivation()};
    g_signal_connect_data(webView, "decide-policy", G_CALLBACK(decidePolicy), policy, deletePolicy, GConnectFlags(0));
    g_signal_connect(webView, "create", G_CALLBACK(createView), nullptr);
    for (const char* signal : {"button-press-event", "button-release-event", "touch-event", "key-press-event"})
        g_signal_connect(webView, signal, G_CALLBACK(userInput), policy);
}

}  // namespace shell

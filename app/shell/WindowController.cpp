/*
 * Joins a GTK window and its WebKit view to the native side that page scripts call, in two steps.
 * Once GtkBuilder has set the window and web-view properties, parser_finished() leads to
 * startShell(), which reads the configuration, builds plugins, queue, bridge and delegate, and
 * begins loading the start page. The launch notification, observed since instance init, leads to
 * showWindow(), which needs the Shell left by the first step. While the shell runs, the bridge
 * passes script commands to the queue, which was given the plugins. dispose() ends it, deleting
 * the shell before letting go of the web view.
 */
#include "WindowController.h"

#include <memory>

#include "Application.h"
#include "Bundle.h"
#include "CommandDelegateImpl.h"
#include "CommandQueue.h"
#include "NavigationPolicy.h"
#include "NotificationCenter.h"
#include "PluginObjects.h"
#include "ScriptBridge.h"
#include "ShellConfiguration.h"
#include "SystemLog.h"

namespace {

// Built once by startShell(), deleted by dispose(). Members are destroyed in reverse order of
// declaration: queue, delegate, plugins, then this reference to the bridge, so reordering them
// changes the teardown.
struct Shell {
    shell::ShellConfiguration config;
    std::shared_ptr<shell::ScriptBridge> bridge;
    std::unique_ptr<shell::PluginObjects> plugins;
    std::unique_ptr<shell::CommandDelegateImpl> commandDelegate;
    std::unique_ptr<shell::CommandQueue> commandQueue;
};

// GObject zero-fills this block, so the pointers start as null, which startShell() and
// showWindow() test for. The controller holds a reference on window and webView and owns shell
// outright.
struct ShellWindowControllerPrivate {
    GtkWindow* window;
    WebKitWebView* webView;
    Shell* shell;
};

// GObject reserves property id 0, so real ids start at 1 and properties[0] stays null.
enum { PROP_0, PROP_WINDOW, PROP_WEB_VIEW, N_PROPS };
GParamSpec* properties[N_PROPS];

void buildable_init(GtkBuildableIface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(ShellWindowController, shell_window_controller, G_TYPE_OBJECT,
                        G_ADD_PRIVATE(ShellWindowController) G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE, buildable_init))

namespace {

ShellWindowControllerPrivate* privateOf(ShellWindowController* self)
{
    return static_cast<ShellWindowControllerPrivate*>(shell_window_controller_get_instance_private(self));
}

std::string wwwFolder()
{
    return platform::resourcesDirectory() + "/www";
}

void pageLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED) {
        // The URI can be null, and a std::string must not be built from a null pointer.
        const char* uri = webkit_web_view_get_uri(webView);
        platform::log(std::string("page loaded: ") + (uri ? uri : ""));
    }
}

// Handled here: the engine's own error page would be a document of its making in the top frame
// (with the failing address's text as live markup) that the bridge would serve, and loading any
// page instead would drop the answers still due to the page that is shown, which stays.
gboolean pageLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    platform::log(std::string("page not loaded: ") + uri + ": " + error->message);
    return TRUE;
}

// When the application will finish launching: geometry, colours, then show and activate.
void showWindow(ShellWindowController* self)
{
    auto* priv = privateOf(self);
    // Without a shell there is no configuration to apply. Nothing calls again later, so the
    // interface file must be loaded before the launch notification arrives.
    if (!priv->window || !priv->shell)
        return;
    const shell::ShellConfiguration& config = priv->shell->config;
    // Full screen wins over a configured size, and a width without a height (or the reverse) is
    // ignored, leaving the window's own size.
    if (config.fullScreen) {
        gtk_window_fullscreen(priv->window);
    } else if (config.windowWidth && config.windowHeight) {
        // The default size counts only until the window is first shown; the resize also covers one
        // already on screen.
        gtk_window_set_default_size(priv->window, *config.windowWidth, *config.windowHeight);
        gtk_window_resize(priv->window, *config.windowWidth, *config.windowHeight);
    }

    // Scoped by the class; on the screen so that it reaches the window's children (the menu bar
    // keeps its theme colour).
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "window.shell-window { background-color: #000000; }\n"
                                    "window.shell-window menubar { background-color: @theme_bg_color; }",
                                    -1, nullptr);
    // The screen takes its own reference to the provider, so the unref below gives up only ours.
    gtk_style_context_add_provider_for_screen(gtk_window_get_screen(priv->window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(priv->window)), "shell-window");
    g_object_unref(css);
    if (priv->webView) {
        // Alpha 0 lets the window's black show through wherever the page paints no background.
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(priv->webView, &clear);
    }

    gtk_widget_show_all(GTK_WIDGET(priv->window));
    if (platform::Application* application = platform::Application::shared())
        application->activateIgnoringOtherApps();
}

void startShell(ShellWindowController* self)
{
    auto* priv = privateOf(self);
    // Runs at most once per shell. With no web view it leaves shell null, so showWindow() does
    // nothing and commandDelegateOf() returns null.
    if (priv->shell || !priv->webView)
        return;
    auto* state = new Shell();
    // Stored before it is filled: until the delegate is made below, commandDelegateOf() still
    // returns null.
    priv->shell = state;
    state->config =
        shell::ShellConfiguration::read(platform::resourcesDirectory() + "/" + shell::kShellConfigurationFile);
    // The order follows the dependencies: the queue needs the plugins, the bridge's callback the
    // queue, and the delegate both plugins and bridge.
    state->plugins = std::make_unique<shell::PluginObjects>(state->config.services, priv->webView, self);
    state->commandQueue = std::make_unique<shell::CommandQueue>(state->plugins.get());
    state->bridge = std::make_shared<shell::ScriptBridge>(
        priv->webView,
        [queue = state->commandQueue.get()](const shell::InvokedCommand& command) { queue->execute(command); });
    state->commandDelegate =
        std::make_unique<shell::CommandDelegateImpl>(state->plugins.get(), state->bridge, wwwFolder());
    // Plugins and delegate refer to each other, so this half of the link is set afterwards, before
    // the page load and the start-up plugins can need it.
    state->plugins->setCommandDelegate(state->commandDelegate.get());

    shell::restrictNavigation(priv->webView, wwwFolder());
    // A page restored from the cache of left pages is a new commit for the bridge, which would drop
    // the answers to the calls it made before it left; loaded anew, it makes its calls again.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(priv->webView), FALSE);
    // Connected before the first load so that its events are logged too. The handlers get no user
    // data, so they do not depend on the controller's lifetime.
    g_signal_connect(priv->webView, "load-changed", G_CALLBACK(pageLoadChanged), nullptr);
    g_signal_connect(priv->webView, "load-failed", G_CALLBACK(pageLoadFailed), nullptr);
    const std::string startPage = wwwFolder() + "/" + state->config.startPage;
    // Gives null for a path that is not absolute. It escapes the path, "a b.html" becoming
    // "a%20b.html", and a "?" or "#" in startPage counts as part of the file name.
    gchar* uri = g_filename_to_uri(startPage.c_str(), nullptr, nullptr);
    if (uri)
        webkit_web_view_load_uri(priv->webView, uri);
    else
        platform::log("start page path not usable: " + startPage);
    g_free(uri);

    // The load above has only been requested at this point. A service that yields null is logged
    // and the remaining ones are still tried.
    for (const std::string& service : state->config.startupPlugins)
        if (!state->plugins->lookUp(service))
            platform::log("ERROR: start-up plugin '" + service + "' not created");
}

void willFinishLaunching(ShellWindowController* self)
{
    showWindow(self);
}

// Default for the class's awake_from_interface slot; a subclass that overrides it must chain up,
// or the shell does not start.
void shell_window_controller_real_awake(ShellWindowController* self)
{
    startShell(self);
}

// GtkBuilder calls this after applying the properties, so window and web view are in place. Going
// through the class slot lets a subclass's override run.
void parser_finished(GtkBuildable* buildable, GtkBuilder*)
{
    ShellWindowController* self = SHELL_WINDOW_CONTROLLER(buildable);
    SHELL_WINDOW_CONTROLLER_GET_CLASS(self)->awake_from_interface(self);
}

void buildable_init(GtkBuildableIface* iface)
{
    iface->parser_finished = parser_finished;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    auto* priv = privateOf(SHELL_WINDOW_CONTROLLER(object));
    switch (id) {
    case PROP_WINDOW:
        // Dropping the old reference first is fine even when the same object is set again, since
        // the GValue holds its own. A web view set after startShell() is not wired to the running
        // shell.
        g_clear_object(&priv->window);
        priv->window = GTK_WINDOW(g_value_dup_object(value));
        break;
    case PROP_WEB_VIEW:
        g_clear_object(&priv->webView);
        priv->webView = WEBKIT_WEB_VIEW(g_value_dup_object(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    auto* priv = privateOf(SHELL_WINDOW_CONTROLLER(object));
    switch (id) {
    case PROP_WINDOW:
        g_value_set_object(value, priv->window);
        break;
    case PROP_WEB_VIEW:
        g_value_set_object(value, priv->webView);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// GObject may run dispose more than once; deleting null and clearing a null pointer do nothing.
// The observer goes first because its callback uses the shell and window released below.
void dispose(GObject* object)
{
    auto* self = SHELL_WINDOW_CONTROLLER(object);
    auto* priv = privateOf(self);
    platform::NotificationCenter::defaultCenter().removeObserver(self);
    delete priv->shell;  // plugins first, while the web view they know still lives
    priv->shell = nullptr;
    g_clear_object(&priv->webView);
    g_clear_object(&priv->window);
    G_OBJECT_CLASS(shell_window_controller_parent_class)->dispose(object);
}

}  // namespace

static void shell_window_controller_init(ShellWindowController* self)
{
    // The callback holds a plain pointer, not a reference, so it does not keep the controller
    // alive; dispose() must remove it, with the same self as key.
    platform::NotificationCenter::defaultCenter().addObserver(
        self, platform::kApplicationWillFinishLaunching,
        [self](const platform::Notification&) { willFinishLaunching(self); });
}

static void shell_window_controller_class_init(ShellWindowControllerClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = set_property;
    object->get_property = get_property;
    object->dispose = dispose;
    klass->awake_from_interface = shell_window_controller_real_awake;
    properties[PROP_WINDOW] = g_param_spec_object("window", "Window", "The controlled window", GTK_TYPE_WINDOW,
                                                  static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    properties[PROP_WEB_VIEW] =
        g_param_spec_object("web-view", "Web view", "The window's web view", WEBKIT_TYPE_WEB_VIEW,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_properties(object, N_PROPS, properties);
}

// Borrowed: null before the property is set and after dispose; a caller that keeps it must take
// its own reference.
GtkWindow* shell_window_controller_get_window(ShellWindowController* self)
{
    return privateOf(self)->window;
}

WebKitWebView* shell_window_controller_get_web_view(ShellWindowController* self)
{
    return privateOf(self)->webView;
}

namespace shell {

// The delegate belongs to the shell, so the pointer is valid only until the controller is
// disposed; after that this returns null again.
CommandDelegate* commandDelegateOf(ShellWindowController* controller)
{
    auto* state = privateOf(controller)->shell;
    return state ? state->commandDelegate.get() : nullptr;
}

}  // namespace shell

/*
 * Drives the process from entry to exit around one GtkApplication. The startup signal loads the
 * interface file, which yields the delegate and the windows, and then tells the delegate and the
 * observers that launching is about to finish. The first activation reports that launching has
 * finished; later ones become reopen requests. Each step works without a delegate, since loading
 * may fail or find none. Focus changes of the loaded windows are folded into one active state for
 * the whole application.
 */
#include "Application.h"

#include <webkit2/webkit2.h>

#include <string>

#include "Bundle.h"
#include "MemoryAllocator.h"
#include "NotificationCenter.h"
#include "OpenFileLimit.h"
#include "Quit.h"
#include "SystemLog.h"
#include "Window.h"

namespace platform {
namespace {

Application* current = nullptr;

}  // namespace

Application::Application()
{
    // The identifier makes the application unique in the session: a second launch with it
    // activates the running process instead of starting its own loop.
    app_ = gtk_application_new(bundleIdentifier().c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "startup", G_CALLBACK(&Application::startup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(&Application::activate), this);
    static const GActionEntry platformActions[] = {{"quit", &Application::quit, nullptr, nullptr, nullptr, {}}};
    g_action_map_add_action_entries(G_ACTION_MAP(app_), platformActions, G_N_ELEMENTS(platformActions), this);
    current = this;
}

Application::~Application()
{
    // Cleared only by the object it points to. If B was created after A, destroying A leaves B as
    // the shared one.
    if (current == this)
        current = nullptr;
    // Other holders may keep the GtkApplication alive, so its handlers must go before this object
    // does.
    g_signal_handlers_disconnect_by_data(app_, this);
    g_clear_object(&delegate_);
    g_object_unref(app_);
}

Application* Application::shared()
{
    return current;
}

int Application::run(int argc, char** argv)
{
    return g_application_run(G_APPLICATION(app_), argc, argv);
}

void Application::startup(GApplication*, gpointer self)
{
    auto* application = static_cast<Application*>(self);
    // Comes first because the delegate is itself an object of that file.
    application->loadMainInterface();
    if (application->delegate_) {
        auto* iface = PLATFORM_APPLICATION_DELEGATE_GET_IFACE(application->delegate_);
        if (iface->will_finish_launching)
            iface->will_finish_launching(application->delegate_);
    }
    NotificationCenter::defaultCenter().post(kApplicationWillFinishLaunching);
}

void Application::activate(GApplication*, gpointer self)
{
    auto* application = static_cast<Application*>(self);
    PlatformApplicationDelegate* delegate = application->delegate_;
    // Separates the launch from a reopen; the flag is set before the callbacks run, so an
    // activation raised inside them counts as a reopen.
    if (!application->launched_) {
        application->launched_ = true;
        if (delegate) {
            auto* iface = PLATFORM_APPLICATION_DELEGATE_GET_IFACE(delegate);
            if (iface->did_finish_launching)
                iface->did_finish_launching(delegate);
        }
        // Posted after the delegate's own callback, and also when there is no delegate.
        NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunching);
        return;
    }
    // Every later activation comes from another launch of the program.
    if (delegate) {
        auto* iface = PLATFORM_APPLICATION_DELEGATE_GET_IFACE(delegate);
        if (iface->should_handle_reopen && iface->should_handle_reopen(delegate, application->hasVisibleWindows()))
            return;
    }
}

void Application::loadMainInterface()
{
    // The interface file names the web view's class; make sure the type exists before parsing.
    g_type_ensure(WEBKIT_TYPE_WEB_VIEW);
    const std::string path = resourcesDirectory() + "/" + kMainInterfaceFile;
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    // On failure the delegate stays null and no window is added; the launch steps still go on and
    // post their notifications.
    if (!gtk_builder_add_from_file(builder, path.c_str(), &error)) {
        log("cannot load the main interface file " + path + ": " + error->message);
        g_error_free(error);
        g_object_unref(builder);
        return;
    }
    gtk_builder_connect_signals(builder, nullptr);

    // The list belongs to the caller but its objects to the builder, so only the list is freed
    // below.
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* item = objects; item; item = item->next) {
        GObject* object = G_OBJECT(item->data);
        // The first object that implements the interface wins. It needs its own reference because
        // the builder's goes at the end.
        if (!delegate_ && PLATFORM_IS_APPLICATION_DELEGATE(object))
            delegate_ = PLATFORM_APPLICATION_DELEGATE(g_object_ref(object));
        // Popup windows are left out, so they count neither as visible nor as active windows of
        // the application.
        if (GTK_IS_WINDOW(object) && gtk_window_get_window_type(GTK_WINDOW(object)) == GTK_WINDOW_TOPLEVEL) {
            gtk_application_add_window(app_, GTK_WINDOW(object));
            g_signal_connect(object, "notify::is-active", G_CALLBACK(&Application::windowActiveChanged), this);
        }
    }
    g_slist_free(objects);

    if (GObject* menubar = gtk_builder_get_object(builder, "menubar"); menubar && G_IS_MENU_MODEL(menubar))
        gtk_application_set_menubar(app_, G_MENU_MODEL(menubar));
    // Actions in the application's map carry the "app." prefix, so a menu item names
    // "app.resumeWindow". The delegate goes along as their user data.
    if (delegate_) {
        auto* iface = PLATFORM_APPLICATION_DELEGATE_GET_IFACE(delegate_);
        if (iface->actions)
            g_action_map_add_action_entries(G_ACTION_MAP(app_), iface->actions, iface->n_actions, delegate_);
    }
    g_object_unref(builder);
}

bool Application::hasVisibleWindows() const
{
    for (GList* item = gtk_application_get_windows(app_); item; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
            return true;
    return false;
}

void Application::activateIgnoringOtherApps()
{
    // A hidden active window is passed over for the first visible one: with A active but hidden
    // and B visible, B is focused. When none is visible, nothing happens.
    GtkWindow* target = gtk_application_get_active_window(app_);
    if (target && !gtk_widget_get_visible(GTK_WIDGET(target)))
        target = nullptr;
    for (GList* item = gtk_application_get_windows(app_); item && !target; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
            target = GTK_WINDOW(item->data);
    if (target)
        makeKeyAndOrderFront(target);
}

void Application::terminate()
{
    g_application_quit(G_APPLICATION(app_));
}

void Application::quit(GSimpleAction*, GVariant*, gpointer self)
{
    static_cast<Application*>(self)->terminate();
}

void Application::windowActiveChanged(GObject*, GParamSpec*, gpointer self)
{
    static_cast<Application*>(self)->updateActive();
}

void Application::updateActive()
{
    // A signal tells of one window only, so all are asked again.
    bool anyActive = false;
    for (GList* item = gtk_application_get_windows(app_); item; item = item->next)
        anyActive = anyActive || gtk_window_is_active(GTK_WINDOW(item->data));
    // Posts only on the change from inactive to active: another window's signal while one is still
    // active stops here, and turning inactive is recorded silently.
    if (anyActive == active_)
        return;
    active_ = anyActive;
    if (active_)
        NotificationCenter::defaultCenter().post(kApplicationDidBecomeActive);
}

int applicationMain(int argc, char** argv)
{
    // First, before the toolkit and the web view allocate.
    configureMemoryAllocator();
    raiseOpenFileLimit();
    // Never destroyed: the objects of the interface file and the plugins live as long as the
    // process, and background work may still use them after the loop has ended.
    auto* application = new Application();
    // The loop's status passes through the quit rule before it becomes the exit status.
    return finishApplication(application->run(argc, argv));
}

}  // namespace platform

/*
 * Ties the program's main window to the application loop as a GObject that holds one reference
 * each to the window and its controller. The loop calls the interface slots, whose small adapters
 * cast the instance and pass the call to the public functions; menu actions reach those functions
 * the same way. Property writes go through the public setters too, so the reference counting sits
 * in one place. The window may be null at any time, and the code that raises it tests for that
 * first.
 */
#include "AppDelegate.h"

#include "BuildSettings.h"
#include "SystemLog.h"
#include "UserDefaults.h"
#include "Window.h"
#include "Workspace.h"

struct _AppDelegate {
    // Must stay the first member: GObject casts treat a pointer to this struct as a pointer to its
    // parent.
    GObject parent_instance;
    // An owned reference or null, released in dispose; the same holds for the controller below.
    GtkWindow* window;
    MainViewController* viewController;
};

namespace {

// GObject property ids start at 1, so PROP_0 only fills slot 0. N_PROPS is then 3, the size of the
// array.
enum { PROP_0, PROP_WINDOW, PROP_VIEW_CONTROLLER, N_PROPS };
GParamSpec* properties[N_PROPS];

// Declared ahead because the type definition below names it before its body appears.
void delegate_iface_init(PlatformApplicationDelegateInterface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(AppDelegate, app_delegate, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(PLATFORM_TYPE_APPLICATION_DELEGATE, delegate_iface_init))

namespace {

void resumeWindowAction(GSimpleAction*, GVariant*, gpointer self)
{
    app_delegate_resume_window(APP_DELEGATE(self));
}

void openSupportUrlAction(GSimpleAction*, GVariant*, gpointer self)
{
    app_delegate_open_support_url(APP_DELEGATE(self));
}

// The callbacks cast their user data to AppDelegate, so the entries must be registered with the
// delegate as user data, as the application loop does.
const GActionEntry menuActions[] = {
    {"resumeWindow", resumeWindowAction, nullptr, nullptr, nullptr, {}},
    {"openSupportUrl", openSupportUrlAction, nullptr, nullptr, nullptr, {}},
};

void willFinishLaunching(PlatformApplicationDelegate* self)
{
    app_delegate_application_will_finish_launching(APP_DELEGATE(self));
}

void didFinishLaunching(PlatformApplicationDelegate* self)
{
    app_delegate_application_did_finish_launching(APP_DELEGATE(self));
}

gboolean shouldHandleReopen(PlatformApplicationDelegate* self, gboolean hasVisibleWindows)
{
    return app_delegate_application_should_handle_reopen(APP_DELEGATE(self), hasVisibleWindows);
}

void delegate_iface_init(PlatformApplicationDelegateInterface* iface)
{
    iface->will_finish_launching = willFinishLaunching;
    iface->did_finish_launching = didFinishLaunching;
    iface->should_handle_reopen = shouldHandleReopen;
    // Only the pointer is stored, so the table has to live as long as the class; it has static
    // storage.
    iface->actions = menuActions;
    iface->n_actions = G_N_ELEMENTS(menuActions);
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    AppDelegate* self = APP_DELEGATE(object);
    switch (id) {
    case PROP_WINDOW:
        // The value lends its object without a new reference; the setter takes its own. A null
        // object passes the cast and clears the field.
        app_delegate_set_window(self, GTK_WINDOW(g_value_get_object(value)));
        break;
    case PROP_VIEW_CONTROLLER:
        app_delegate_set_view_controller(self, MAIN_VIEW_CONTROLLER(g_value_get_object(value)));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    AppDelegate* self = APP_DELEGATE(object);
    switch (id) {
    case PROP_WINDOW:
        // The value takes a reference of its own, so the caller may keep it after the delegate
        // lets the window go.
        g_value_set_object(value, self->window);
        break;
    case PROP_VIEW_CONTROLLER:
        g_value_set_object(value, self->viewController);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void dispose(GObject* object)
{
    AppDelegate* self = APP_DELEGATE(object);
    // Dispose can run more than once. Clearing sets the field to null, so a second run releases
    // nothing.
    g_clear_object(&self->window);
    g_clear_object(&self->viewController);
    // The parent's dispose comes last, once this class has dropped what it holds.
    G_OBJECT_CLASS(app_delegate_parent_class)->dispose(object);
}

}  // namespace

static void app_delegate_init(AppDelegate*)
{
}

static void app_delegate_class_init(AppDelegateClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = set_property;
    object->get_property = get_property;
    object->dispose = dispose;
    // The static flag lets GObject keep the name and description pointers uncopied, which suits
    // string literals.
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    properties[PROP_WINDOW] = g_param_spec_object("window", "Window", "The main window", GTK_TYPE_WINDOW, flags);
    properties[PROP_VIEW_CONTROLLER] = g_param_spec_object(
        "view-controller", "View controller", "The main window controller", MAIN_TYPE_VIEW_CONTROLLER, flags);
    g_object_class_install_properties(object, N_PROPS, properties);
}

GtkWindow* app_delegate_get_window(AppDelegate* self)
{
    return self->window;
}

void app_delegate_set_window(AppDelegate* self, GtkWindow* window)
{
    // The new reference is taken before the old one is dropped. Setting the same window again with
    // a count of 1 goes 1, 2, 1; the other order would reach 0 and destroy it.
    if (window)
        g_object_ref(window);
    g_clear_object(&self->window);
    self->window = window;
}

MainViewController* app_delegate_get_view_controller(AppDelegate* self)
{
    return self->viewController;
}

void app_delegate_set_view_controller(AppDelegate* self, MainViewController* controller)
{
    if (controller)
        g_object_ref(controller);
    g_clear_object(&self->viewController);
    self->viewController = controller;
}

void app_delegate_application_will_finish_launching(AppDelegate*)
{
    // Runs at start-up after the main interface file is loaded and before the
    // will-finish-launching notification is posted.
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setBool(APP_DEFAULT_DISABLED_DICTATION_MENU_ITEM, true);
    defaults.setBool(APP_DEFAULT_DISABLED_CHARACTER_PALETTE_MENU_ITEM, true);
}

void app_delegate_application_did_finish_launching(AppDelegate*)
{
}

void app_delegate_application_did_start_launching(AppDelegate*)
{
}

gboolean app_delegate_application_should_handle_reopen(AppDelegate* self, gboolean has_visible_windows)
{
    if (self->window) {
        // With something already on screen the window is only brought forward; with nothing
        // visible it is also made the key window.
        if (has_visible_windows)
            platform::orderFront(self->window);
        else
            platform::makeKeyAndOrderFront(self->window);
    }
    // Reports the reopen as handled even when no window is set.
    return TRUE;
}

void app_delegate_resume_window(AppDelegate* self)
{
    platform::log("call resumeWindow");
    if (self->window)
        platform::makeKeyAndOrderFront(self->window);
}

void app_delegate_open_support_url(AppDelegate*)
{
    // A failed opening is not reported.
    platform::Workspace::shared().openURL(TESSALY_SUPPORT_PAGE_URL, nullptr);
}

// What the application loop asks of its delegate, as a GObject interface: the delegate is an
// object of the main interface file.
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

#define PLATFORM_TYPE_APPLICATION_DELEGATE (platform_application_delegate_get_type())
G_DECLARE_INTERFACE(PlatformApplicationDelegate, platform_application_delegate, PLATFORM, APPLICATION_DELEGATE, GObject)

struct _PlatformApplicationDelegateInterface {
    GTypeInterface parent_iface;

    void (*will_finish_launching)(PlatformApplicationDelegate* self);
    void (*did_finish_launching)(PlatformApplicationDelegate* self);
    // A further launch of the application; the answer tells whether the delegate handled it.
    gboolean (*should_handle_reopen)(PlatformApplicationDelegate* self, gboolean has_visible_windows);

    // The delegate's menu actions ("app.<name>"), called with the delegate as user data.
    const GActionEntry* actions;
    guint n_actions;
};

G_END_DECLS

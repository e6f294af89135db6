/*
 * Shows and raises GTK windows; only the gtk_window_present path asks for focus.
 */
#include "Window.h"

namespace platform {

void orderFront(GtkWindow* window)
{
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
        const gboolean focusOnMap = gtk_window_get_focus_on_map(window);
        // Turned off just for the mapping, then put back to the caller's setting.
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_set_focus_on_map(window, focusOnMap);
    }
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)))
        gdk_window_raise(surface);
}

void makeKeyAndOrderFront(GtkWindow* window)
{
    gtk_window_present(window);
}

}  // namespace platform

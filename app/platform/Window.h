// Window ordering: bring to the front with or without making the window key (focused).
#pragma once

#include <gtk/gtk.h>

namespace platform {

// Shows the window and raises it above the application's others; keyboard focus stays where it is.
void orderFront(GtkWindow* window);

// Shows, raises and focuses the window.
void makeKeyAndOrderFront(GtkWindow* window);

}  // namespace platform

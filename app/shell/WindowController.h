// The shell's window controller. The main interface file creates it with its window and web view;
// once the file is loaded it reads the shell configuration, loads the start page from www/ and
// creates the start-up plugins; when the application will finish launching it shows the window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "CommandDelegate.h"

G_BEGIN_DECLS

#define SHELL_TYPE_WINDOW_CONTROLLER (shell_window_controller_get_type())
G_DECLARE_DERIVABLE_TYPE(ShellWindowController, shell_window_controller, SHELL, WINDOW_CONTROLLER, GObject)

struct _ShellWindowControllerClass {
    GObjectClass parent_class;

    // Runs when the interface file that holds the controller has been loaded; starts the shell.
    void (*awake_from_interface)(ShellWindowController* self);
};

GtkWindow* shell_window_controller_get_window(ShellWindowController* self);
WebKitWebView* shell_window_controller_get_web_view(ShellWindowController* self);

G_END_DECLS

namespace shell {

// The controller's command delegate; null before the shell started.
CommandDelegate* commandDelegateOf(ShellWindowController* controller);

}  // namespace shell

// The main window controller: the shell's window controller as the main interface file creates it.
#pragma once

#include "WindowController.h"

G_BEGIN_DECLS

#define MAIN_TYPE_VIEW_CONTROLLER (main_view_controller_get_type())
G_DECLARE_FINAL_TYPE(MainViewController, main_view_controller, MAIN, VIEW_CONTROLLER, ShellWindowController)

G_END_DECLS

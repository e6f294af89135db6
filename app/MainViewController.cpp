/*
 * Defines a window controller type with no state or behaviour of its own: both overridden steps
 * only chain up to the shell's class.
 */
#include "MainViewController.h"

struct _MainViewController {
    ShellWindowController parent_instance;
};

G_DEFINE_TYPE(MainViewController, main_view_controller, SHELL_TYPE_WINDOW_CONTROLLER)

static void main_view_controller_constructed(GObject* object)
{
    // An override replaces the parent's class slot, so without this call the parent's construction
    // step would not run.
    G_OBJECT_CLASS(main_view_controller_parent_class)->constructed(object);
}

static void main_view_controller_awake_from_interface(ShellWindowController* self)
{
    SHELL_WINDOW_CONTROLLER_CLASS(main_view_controller_parent_class)->awake_from_interface(self);
}

static void main_view_controller_init(MainViewController*)
{
}

static void main_view_controller_class_init(MainViewControllerClass* klass)
{
    G_OBJECT_CLASS(klass)->constructed = main_view_controller_constructed;
    SHELL_WINDOW_CONTROLLER_CLASS(klass)->awake_from_interface = main_view_controller_awake_from_interface;
}

// The application delegate, created by the main interface file together with the main window and
// its controller.
#pragma once

#include <gtk/gtk.h>

#include "ApplicationDelegate.h"
#include "MainViewController.h"

G_BEGIN_DECLS

#define APP_TYPE_DELEGATE (app_delegate_get_type())
G_DECLARE_FINAL_TYPE(AppDelegate, app_delegate, APP, DELEGATE, GObject)

GtkWindow* app_delegate_get_window(AppDelegate* self);
void app_delegate_set_window(AppDelegate* self, GtkWindow* window);
MainViewController* app_delegate_get_view_controller(AppDelegate* self);
void app_delegate_set_view_controller(AppDelegate* self, MainViewController* controller);

// Delegate operations (main thread).
void app_delegate_application_will_finish_launching(AppDelegate* self);
void app_delegate_application_did_finish_launching(AppDelegate* self);
void app_delegate_application_did_start_launching(AppDelegate* self);
gboolean app_delegate_application_should_handle_reopen(AppDelegate* self, gboolean has_visible_windows);
// Menu actions.
void app_delegate_resume_window(AppDelegate* self);
void app_delegate_open_support_url(AppDelegate* self);

// The user defaults set before launch finishes.
#define APP_DEFAULT_DISABLED_DICTATION_MENU_ITEM "NSDisabledDictationMenuItem"
#define APP_DEFAULT_DISABLED_CHARACTER_PALETTE_MENU_ITEM "NSDisabledCharacterPaletteMenuItem"

G_END_DECLS

/*
 * Fills GTK's print dialog with the job's settings and page setup, waits for the answer in a
 * nested main loop, and copies the outcome into a PrintChoice before the dialog is destroyed.
 * Other main loop sources, such as further plugin requests, can run during that wait.
 */
#include "PrintDialog.h"

#include <gtk/gtkunixprint.h>

namespace pdf {

std::optional<PrintChoice> runPrintDialog(GtkPrintSettings* settings, GtkPageSetup* pageSetup, GtkWindow* parent)
{
    GtkPrintUnixDialog* dialog = GTK_PRINT_UNIX_DIALOG(gtk_print_unix_dialog_new(nullptr, parent));
    // What WebKit's printing does itself, as its own dialog offers it.
    gtk_print_unix_dialog_set_manual_capabilities(
        dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT
                                                  | GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE
                                                  | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE
                                                  | GTK_PRINT_CAPABILITY_SCALE));
    gtk_print_unix_dialog_set_settings(dialog, settings);
    gtk_print_unix_dialog_set_page_setup(dialog, pageSetup);
    gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
    std::optional<PrintChoice> choice;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        choice.emplace();
        choice->settings.reset(gtk_print_unix_dialog_get_settings(dialog));
        // The getter lends the dialog's own page setup, so a reference is added; the settings
        // above come as a new object that the caller already owns.
        choice->pageSetup.reset(GTK_PAGE_SETUP(g_object_ref(gtk_print_unix_dialog_get_page_setup(dialog))));
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    return choice;
}

}  // namespace pdf

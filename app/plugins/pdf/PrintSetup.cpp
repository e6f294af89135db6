/*
 * Prepares what a print needs before it starts. setSaveJob overwrites the printer, format, output
 * URI and output folder in the settings it is given and leaves the other keys alone, so it must
 * run before a job copies the shared settings.
 */
#include "PrintSetup.h"

#include <gtk/gtkunixprint.h>

namespace pdf {

GtkPrintSettings* sharedPrintSettings()
{
    static GtkPrintSettings* const settings = gtk_print_settings_new();  // lives as long as the process
    return settings;
}

const std::string& printToFilePrinterName()
{
    // Evaluated at the first call only; an empty result is remembered too, so a printer that
    // appears later isn't picked up.
    static const std::string name = [] {
        std::string found;
        // Waits for every backend's list; runs the main loop meanwhile.
        gtk_enumerate_printers(
            [](GtkPrinter* printer, gpointer data) -> gboolean {
                // FALSE goes on to the next printer, TRUE ends the search with the first match.
                if (!gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer))
                    return FALSE;
                *static_cast<std::string*>(data) = gtk_printer_get_name(printer);
                return TRUE;
            },
            &found, nullptr, TRUE);
        return found;
    }();
    return name;
}

void setSaveJob(GtkPrintSettings* settings, const std::string& outputPath, const std::string& savePath)
{
    gtk_print_settings_set_printer(settings, printToFilePrinterName().c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // A relative path is taken from the current folder, as a file URL made from a path would be.
    GObjectRef<GFile> file(g_file_new_for_path(outputPath.c_str()));
    // Gives an absolute, escaped URI as a new string, which is freed here.
    gchar* uri = g_file_get_uri(file.get());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, savePath.c_str());
}

GObjectRef<GtkPageSetup> newPageSetup(GtkPrintSettings* settings, std::optional<GtkPageOrientation> orientation)
{
    GObjectRef<GtkPageSetup> setup(gtk_page_setup_new());
    // Settings without an orientation give portrait.
    gtk_page_setup_set_orientation(setup.get(), orientation.value_or(gtk_print_settings_get_orientation(settings)));
    gtk_page_setup_set_top_margin(setup.get(), 50.0, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(setup.get(), 20.0, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(setup.get(), 20.0, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(setup.get(), 50.0, GTK_UNIT_POINTS);
    return setup;
}

}  // namespace pdf

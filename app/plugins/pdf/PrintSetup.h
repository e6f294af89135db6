// The print settings of PDF output on GTK: the application's one shared print settings, the save
// job written into them, and the page setup of each print.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

namespace pdf {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Process-wide; what is set in it stays for later prints.
GtkPrintSettings* sharedPrintSettings();

// GTK's print-to-file printer: the virtual printer that accepts PDF. Its name is translated, so it is
// found by what it is; looked up once. Empty when no print backend offers it.
const std::string& printToFilePrinterName();

// The save job, in this order: to a PDF file through the print-to-file printer; the file to write
// (the output URI); the save path, which goes to the output folder setting only.
void setSaveJob(GtkPrintSettings* settings, const std::string& outputPath, const std::string& savePath);

// The page setup of one print: the default paper, the orientation the settings give unless one is
// asked for, and the fixed margins (points): top 50, left 20, right 20, bottom 50.
GObjectRef<GtkPageSetup> newPageSetup(GtkPrintSettings* settings, std::optional<GtkPageOrientation> orientation);

}  // namespace pdf

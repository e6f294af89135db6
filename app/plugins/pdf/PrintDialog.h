// The print dialog of panel mode: GTK's own, run by us rather than through WebKit's dialog, because
// WebKit's dialog path prints a landscape page blank. WebKit prints what the dialog chose.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "PrintSetup.h"

namespace pdf {

struct PrintChoice {
    GObjectRef<GtkPrintSettings> settings;
    GObjectRef<GtkPageSetup> pageSetup;
};

// Runs the dialog modally, starting from the settings and page setup; the user's choice, or nothing
// when the dialog was cancelled or closed.
std::optional<PrintChoice> runPrintDialog(GtkPrintSettings* settings, GtkPageSetup* pageSetup, GtkWindow* parent);

}  // namespace pdf

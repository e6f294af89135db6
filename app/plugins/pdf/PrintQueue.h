// The application's PDF prints, one at a time in the order they were asked for: printing is
// asynchronous, and two prints must never write at once.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>

#include "PrintSetup.h"

namespace pdf {

struct PrintJob {
    GObjectRef<WebKitWebView> view;  // its main frame's document is printed; kept alive until the print ends
    GObjectRef<GtkPrintSettings> settings;
    GObjectRef<GtkPageSetup> pageSetup;
    bool showDialog = false;
    GtkWindow* dialogParent = nullptr;  // may be null
};

class PrintQueue {
public:
    static PrintQueue& shared();

    // Starts the job at once when nothing prints, else after the jobs before it. With the dialog, the
    // job's start runs it modally: the call returns when the user has answered it.
    void add(PrintJob job);

    // Prints that have ended: written, failed or cancelled in the dialog.
    size_t finishedCount() const { return finished_; }

private:
    PrintQueue() = default;
    void startNext();
    void end(WebKitPrintOperation* operation);

    std::deque<PrintJob> waiting_;
    PrintJob current_;
    GObjectRef<WebKitPrintOperation> operation_;  // null when nothing prints
    size_t finished_ = 0;
};

}  // namespace pdf

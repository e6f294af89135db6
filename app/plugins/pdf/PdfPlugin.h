// HTML from the web user interface printed to a PDF file. Each request loads its HTML into a new
// offscreen web view; when the load finishes, the view's document is printed as a save job with the
// options, target path and panel mode of the latest request. Both actions answer OK at once (ERROR
// when an argument cannot be used); how the print ends is never reported.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "InvokedCommand.h"
#include "Plugin.h"

class PdfPlugin : public shell::Plugin {
public:
    void createPdf(const shell::InvokedCommand& command);               // HTML, options; print dialog
    void createPdfWithoutDialog(const shell::InvokedCommand& command);  // HTML, target path, options

private:
    void load(const std::string& html);
    void loadFinished(WebKitWebView* view);
    void answer(const shell::InvokedCommand& command, uint32_t status, const std::string& message = {});

    shell::Dictionary options_;  // only "orientation" is read
    std::string toFilePath_;     // left as it was by a request with the dialog
    bool isShowDialog_ = false;
};

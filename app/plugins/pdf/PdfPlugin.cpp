/*
 * An action reads its arguments, stores the request's options and mode in the members, and starts
 * a load in a new offscreen view. The view's signals later lead to loadFinished, which builds a
 * print job from the members as they stand at that moment and hands it to the shared print queue.
 * Since the members are shared by all requests, a request accepted before an earlier load has
 * finished also changes how that earlier document is printed.
 */
#include "PdfPlugin.h"

#include "CommandDelegate.h"
#include "Folders.h"
#include "OffscreenWebView.h"
#include "PdfArguments.h"
#include "PlatformException.h"
#include "PluginRegistry.h"
#include "PrintQueue.h"
#include "PrintSetup.h"

namespace {

const shell::PluginClass<PdfPlugin> kPluginClass("PdfPlugin",
                                                 {
                                                     {"createPdf", &PdfPlugin::createPdf},
                                                     {"createPdfWithoutDialog", &PdfPlugin::createPdfWithoutDialog},
                                                 });

// Marks on an offscreen view.
constexpr const char* kLoadFailed = "tessaly-pdf-load-failed";
constexpr const char* kLoadReleased = "tessaly-pdf-load-released";

}  // namespace

void PdfPlugin::createPdf(const shell::InvokedCommand& command)
{
    try {
        const std::string& html = pdf::htmlArgument(command, 0);
        shell::Dictionary options = pdf::optionsArgument(command, 1);
        // Assigned only after every argument has been read, so a refused request leaves the state
        // for loads still running as it was.
        options_ = std::move(options);
        isShowDialog_ = true;
        load(html);
    } catch (const shell::PlatformException& exception) {
        return answer(command, shell::CommandStatusError, exception.reason());
    }
    // Tells only that the load was started; printing comes later from the main loop.
    answer(command, shell::CommandStatusOK);
}

void PdfPlugin::createPdfWithoutDialog(const shell::InvokedCommand& command)
{
    try {
        const std::string& html = pdf::htmlArgument(command, 0);
        const std::string& path = pdf::pathArgument(command, 1);
        shell::Dictionary options = pdf::optionsArgument(command, 2);
        // Like the options, stored only once all arguments have passed their checks.
        toFilePath_ = path;
        options_ = std::move(options);
        isShowDialog_ = false;
        load(html);
    } catch (const shell::PlatformException& exception) {
        return answer(command, shell::CommandStatusError, exception.reason());
    }
    answer(command, shell::CommandStatusOK);
}

void PdfPlugin::answer(const shell::InvokedCommand& command, uint32_t status, const std::string& message)
{
    // An empty message sends the bare status without a text.
    commandDelegate()->sendPluginResult(message.empty() ? shell::PluginResult(status)
                                                        : shell::PluginResult::withText(status, message),
                                        command.callbackId());
}

void PdfPlugin::load(const std::string& html)
{
    // The reference made here keeps the view alive until its load has ended; a print holds its own.
    WebKitWebView* view = pdf::newOffscreenWebView();
    // WebKit still reports WEBKIT_LOAD_FINISHED after a failed load, so the failure is marked on
    // the view for loadFinished to see.
    g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gchar*, GError*, gpointer) {
                         g_object_set_data(G_OBJECT(v), kLoadFailed, GINT_TO_POINTER(1));
                         return TRUE;  // no error page: it would be a load of its own
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer plugin) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             static_cast<PdfPlugin*>(plugin)->loadFinished(v);
                     }),
                     this);
    webkit_web_view_load_html(view, html.c_str(), nullptr);
}

void PdfPlugin::loadFinished(WebKitWebView* view)
{
    // Each main-frame load prints once, unless it failed.
    if (!g_object_get_data(G_OBJECT(view), kLoadFailed)) {
        // The Desktop folder is looked up for both modes: it holds the dialog's proposed file and
        // supplies the save path.
        const std::string desktop = platform::userDesktopDirectory();
        const std::string savePath = desktop + "/test.pdf";
        GtkPrintSettings* shared = pdf::sharedPrintSettings();
        // The panel's file is relative; GTK needs it absolute, so it lies in the Desktop folder.
        pdf::setSaveJob(shared, isShowDialog_ ? desktop + "/temp.pdf" : toFilePath_, savePath);

        pdf::PrintJob job;
        // A copy, so that this job's orientation doesn't stay in the shared settings and a later
        // job can't change the settings of one that waits.
        job.settings.reset(gtk_print_settings_copy(shared));
        const auto orientation = pdf::orientationOption(options_);
        if (orientation)
            gtk_print_settings_set_orientation(job.settings.get(), *orientation);
        job.pageSetup = pdf::newPageSetup(job.settings.get(), orientation);
        // A reference of the job's own: the one from load is given back below, perhaps long before
        // a waiting job prints.
        job.view.reset(WEBKIT_WEB_VIEW(g_object_ref(view)));
        job.showDialog = isShowDialog_;
        // GTK returns the topmost ancestor even when that is no window, hence the checks before it
        // becomes the dialog's parent.
        GtkWidget* toplevel = webView() ? gtk_widget_get_toplevel(GTK_WIDGET(webView())) : nullptr;
        job.dialogParent =
            toplevel && gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
        pdf::PrintQueue::shared().add(std::move(job));
    }
    // Cleared so that a later load in the same view is judged by its own outcome.
    g_object_set_data(G_OBJECT(view), kLoadFailed, nullptr);
    // A page can navigate and finish loading more than once, but load made just one reference; the
    // mark keeps it from being given back twice.
    if (!g_object_get_data(G_OBJECT(view), kLoadReleased)) {
        g_object_set_data(G_OBJECT(view), kLoadReleased, GINT_TO_POINTER(1));
        pdf::releaseOffscreenWebView(view);
    }
}

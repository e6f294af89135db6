#include "PrintQueue.h"

#include <utility>

#include "PrintDialog.h"

namespace pdf {

PrintQueue& PrintQueue::shared()
{
    static PrintQueue* const queue = new PrintQueue();  // lives as long as the process
    return *queue;
}

void PrintQueue::add(PrintJob job)
{
    waiting_.push_back(std::move(job));
    startNext();
}

void PrintQueue::startNext()
{
    if (operation_ || waiting_.empty())
        return;
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    operation_.reset(webkit_print_operation_new(current_.view.get()));
    WebKitPrintOperation* operation = operation_.get();
    // Also emitted after a failure.
    g_signal_connect(
        operation, "finished",
        G_CALLBACK(+[](WebKitPrintOperation* op, gpointer queue) { static_cast<PrintQueue*>(queue)->end(op); }), this);
    if (current_.showDialog) {
        // A nested main loop until the dialog is answered; a cancelled dialog prints nothing.
        std::optional<PrintChoice> choice =
            runPrintDialog(current_.settings.get(), current_.pageSetup.get(), current_.dialogParent);
        if (!choice)
            return end(operation);
        current_.settings = std::move(choice->settings);
        current_.pageSetup = std::move(choice->pageSetup);
    }
    webkit_print_operation_set_print_settings(operation, current_.settings.get());
    webkit_print_operation_set_page_setup(operation, current_.pageSetup.get());
    webkit_print_operation_print(operation);
}

void PrintQueue::end(WebKitPrintOperation* operation)
{
    if (operation != operation_.get())
        return;
    g_signal_handlers_disconnect_by_data(operation, this);
    ++finished_;
    // Released and followed by the next job once WebKit has left the signal: a next job's dialog
    // must not run its loop inside WebKit's callback.
    struct Ended {
        PrintQueue* queue;
        PrintJob job;
        GObjectRef<WebKitPrintOperation> operation;
    };
    auto* ended = new Ended{this, std::move(current_), std::move(operation_)};
    current_ = PrintJob();
    g_idle_add(
        +[](gpointer data) {
            auto* ended = static_cast<Ended*>(data);
            PrintQueue* queue = ended->queue;
            delete ended;
            queue->startNext();
            return G_SOURCE_REMOVE;
        },
        ended);
}

}  // namespace pdf

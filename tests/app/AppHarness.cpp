/*
 * Starts one application inside the test process and drives it by loading pages, running scripts
 * and feeding in made-up input events. Start-up, page loads and scripts block in waitUntil until
 * their end shows, either as a line in the recorded log or as a flag set by a callback. Clicks and
 * keys return as soon as GTK has handled the events, so the caller waits for their effects. The
 * resources directory and the log are set before the application is made, because start-up is
 * followed through that log.
 */
#include "AppHarness.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Bundle.h"

namespace apptest {

void RecordingLog::write(std::string_view line)
{
    // The precision bounds the output, since a string_view need not end in a zero byte.
    std::fprintf(stderr, "[log] %.*s\n", static_cast<int>(line.size()), line.data());
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> RecordingLog::lines() const
{
    // The copy is made under the lock, so a caller can walk it while other threads add lines.
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RecordingLog::contains(const std::string& text) const
{
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

size_t RecordingLog::count() const
{
    std::lock_guard lock(mutex_);
    return lines_.size();
}

AppHarness::AppHarness()
{
    platform::setResourcesDirectory(TESSALY_TEST_RESOURCES_DIR);
    platform::SystemLog::setShared(&log_);
    application_ = new platform::Application();  // lives as long as the process
    GError* error = nullptr;
    // GApplication has to be registered before it can be activated. The message is copied first
    // because freeing the error frees it too.
    if (!g_application_register(G_APPLICATION(application_->gtk()), nullptr, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("application not registered: " + message);
    }
    g_application_activate(G_APPLICATION(application_->gtk()));
    // The start page's address is not known here, so the first finished load of whatever page ends
    // the wait.
    const bool loaded = waitUntil([this] { return log_.contains("page loaded: "); }, 60s);
    if (!loaded)
        throw std::runtime_error("the start page did not load");
    startPage_ = webkit_web_view_get_uri(webView());
}

AppHarness& AppHarness::instance()
{
    // If the constructor throws, the static stays unset and the next call runs the whole start
    // again.
    static AppHarness* harness = new AppHarness();
    return *harness;
}

AppDelegate* AppHarness::delegate() const
{
    return APP_DELEGATE(application_->delegate());
}

GtkWindow* AppHarness::window() const
{
    return app_delegate_get_window(delegate());
}

ShellWindowController* AppHarness::controller() const
{
    return SHELL_WINDOW_CONTROLLER(app_delegate_get_view_controller(delegate()));
}

WebKitWebView* AppHarness::webView() const
{
    return shell_window_controller_get_web_view(controller());
}

void AppHarness::loadPage(const std::string& uri)
{
    // An earlier load of the same page left the same line, so only lines added from this point
    // count.
    const size_t before = log_.count();
    webkit_web_view_load_uri(webView(), uri.c_str());
    const bool loaded = waitUntil(
        [&] {
            // The logged address must equal uri character for character, so pass it in the form
            // the log uses. The line alone is not enough: the view must also have stopped loading.
            const auto lines = log_.lines();
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i] == "page loaded: " + uri)
                    return !webkit_web_view_is_loading(webView());
            return false;
        },
        60s);
    if (!loaded)
        throw std::runtime_error("the page did not load: " + uri);
}

std::string AppHarness::runScript(const std::string& body, std::chrono::milliseconds limit)
{
    struct State {
        bool done = false;
        std::string json;
        std::string error;
    };
    // Shared with the callback, which may come after a timed-out wait.
    auto state = std::make_shared<State>();
    // The page serialises the result itself, so that objects keep their key order.
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "\n})());";
    // The wrapper puts a newline after body so that a // comment on its last line cannot swallow
    // the closing brackets.
    webkit_web_view_call_async_javascript_function(
        webView(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes over the heap-held shared_ptr given as user data, so this reference goes when
            // the callback ends, whether or not runScript is still waiting.
            std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
            State& s = **holder;
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) {
                // JSON.stringify yields undefined instead of a string when the body returns
                // nothing; the caller then gets the bare word undefined, which is not JSON.
                gchar* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
                s.json = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            } else {
                s.error = error ? error->message : "no result";
                g_clear_error(&error);
            }
            s.done = true;
        },
        new std::shared_ptr<State>(state));
    // A timeout throws but does not cancel the script, which may go on changing the page.
    if (!waitUntil([&] { return state->done; }, limit))
        throw std::runtime_error("script did not finish: " + body);
    if (!state->error.empty())
        throw std::runtime_error("script failed: " + state->error + "\n" + body);
    return state->json;
}

namespace {

// One event through GTK's event handling, as the display server's events arrive; `fill` sets what
// the kind of event carries beyond its window and device.
template <typename Fill>
void deliver(GdkEventType type, GdkWindow* target, GdkDevice* device, Fill fill)
{
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops the event's window reference, so the event needs one of its own.
    event->any.window = GDK_WINDOW(g_object_ref(target));
    gdk_event_set_device(event, device);
    fill(event);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace

void AppHarness::click(double x, double y)
{
    GtkWidget* view = GTK_WIDGET(webView());
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target || !gtk_widget_get_mapped(view))
        throw std::runtime_error("the web view is not shown");
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
        deliver(type, target, pointer, [&](GdkEvent* event) {
            event->button.x = x;
            event->button.y = y;
            event->button.button = 1;
            // GDK's state describes the moment before the event: no button yet for the press, the
            // first button still down for the release.
            event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        });
}

void AppHarness::pressKey(guint keyval)
{
    GtkWidget* window = GTK_WIDGET(this->window());
    GdkWindow* target = gtk_widget_get_window(window);
    if (!target || !gtk_widget_get_mapped(window))
        throw std::runtime_error("the window is not shown");
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) || count == 0)
        throw std::runtime_error("no key gives the key value");
    // The first key that gives the value is taken. Its group and level are not applied, so a value
    // on a shifted level arrives without a Shift state.
    const auto keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE})
        deliver(type, target, keyboard, [&](GdkEvent* event) {
            event->key.keyval = keyval;
            event->key.hardware_keycode = keycode;
        });
}

}  // namespace apptest

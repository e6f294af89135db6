// The floor for the script bridge's round trip: a bare WebKitGTK host, one window with one web view
// and one script message handler, "echo", which answers every message by evaluating a script in the
// page with the same text. Its page (bare-host.html) sends byte buffers in the engine's base 64, as
// the application's page script does, and times the round trips with round-trips.js.
//   bare_webview_host [--seconds S] [SIZE...]      (default 2 s; 16 and 1048576 bytes)
// Prints one line per size: bytes, milliseconds per call, calls, and per call the minor page faults
// and the processor milliseconds of this process (all its threads). Needs a display.
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

// Before each measurement, as the application's benchmark does.
static const double kWarmUpSeconds = 0.5;

typedef struct {
    WebKitWebView* view;
    gboolean loaded;
    gboolean done;
    char* result;  // the script's result as text, or the error's message
    gboolean failed;
} Host;

// The text goes into the script as it came: the web view shows only this program's own page, whose
// messages are base 64 text, without quotes or backslashes. The floor copies nothing it need not.
static void echo(WebKitUserContentManager* manager, WebKitJavascriptResult* message, gpointer data)
{
    (void)manager;
    Host* host = data;
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    static const char head[] = "echoed('";
    static const char tail[] = "')";
    const size_t headLength = sizeof head - 1;
    const size_t textLength = strlen(text);
    const size_t length = headLength + textLength + sizeof tail - 1;
    char* script = g_malloc(length + 1);
    memcpy(script, head, headLength);
    memcpy(script + headLength, text, textLength);
    memcpy(script + headLength + textLength, tail, sizeof tail);
    g_free(text);
    webkit_web_view_evaluate_javascript(host->view, script, (gssize)length, NULL, NULL, NULL, NULL, NULL);
    g_free(script);
}

static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED)
        ((Host*)data)->loaded = TRUE;
}

static gboolean loadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data)
{
    (void)view;
    (void)event;
    (void)data;
    fprintf(stderr, "bare host: %s not loaded: %s\n", uri, error->message);
    exit(1);
}

static void scriptFinished(GObject* view, GAsyncResult* result, gpointer data)
{
    Host* host = data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        host->result = jsc_value_to_string(value);
        g_object_unref(value);
    } else {
        host->result = g_strdup(error->message);
        host->failed = TRUE;
        g_error_free(error);
    }
    host->done = TRUE;
}

// Runs an async function body in the page and waits for its result, as text.
static char* runScript(Host* host, const char* body)
{
    host->done = FALSE;
    host->failed = FALSE;
    host->result = NULL;
    webkit_web_view_call_async_javascript_function(host->view, body, -1, NULL, NULL, NULL, NULL, scriptFinished, host);
    while (!host->done)
        g_main_context_iteration(NULL, TRUE);
    if (host->failed) {
        fprintf(stderr, "bare host: the page script failed: %s\n", host->result);
        exit(1);
    }
    return host->result;
}

// What this process (all its threads) has used so far: minor page faults and processor time.
typedef struct {
    long faults;
    double milliseconds;
} Usage;

static Usage usage(void)
{
    struct rusage now;
    getrusage(RUSAGE_SELF, &now);
    const Usage result = {now.ru_minflt, (double)(now.ru_utime.tv_sec + now.ru_stime.tv_sec) * 1e3
                                             + (double)(now.ru_utime.tv_usec + now.ru_stime.tv_usec) / 1e3};
    return result;
}

int main(int argc, char** argv)
{
    double seconds = 2.0;
    GArray* sizes = g_array_new(FALSE, FALSE, sizeof(long));
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else {
            const long size = atol(argv[i]);
            if (size < 0) {
                fprintf(stderr, "usage: bare_webview_host [--seconds S] [SIZE...]\n");
                return 2;
            }
            g_array_append_val(sizes, size);
        }
    }
    if (sizes->len == 0) {
        const long defaults[] = {16, 1L << 20};
        g_array_append_vals(sizes, defaults, 2);
    }

    gtk_init(&argc, &argv);
    Host host = {0};
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::echo", G_CALLBACK(echo), &host);
    webkit_user_content_manager_register_script_message_handler(manager, "echo");
    host.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));
    gtk_widget_show_all(window);
    g_signal_connect(host.view, "load-changed", G_CALLBACK(loadChanged), &host);
    g_signal_connect(host.view, "load-failed", G_CALLBACK(loadFailed), &host);
    char* uri = g_filename_to_uri(BARE_HOST_PAGE, NULL, NULL);
    webkit_web_view_load_uri(host.view, uri);
    g_free(uri);
    while (!host.loaded)
        g_main_context_iteration(NULL, TRUE);

    for (guint i = 0; i < sizes->len; ++i) {
        const long size = g_array_index(sizes, long, i);
        char body[100];
        snprintf(body, sizeof body, "return await roundTrips.run(bareEcho, %ld, %g);", size, kWarmUpSeconds);
        g_free(runScript(&host, body));
        snprintf(body, sizeof body, "return await roundTrips.run(bareEcho, %ld, %g);", size, seconds);
        const Usage before = usage();
        char* result = runScript(&host, body);
        const Usage after = usage();
        long calls = 0;
        double milliseconds = 0;
        if (sscanf(result, "%ld %lf", &calls, &milliseconds) != 2 || calls <= 0) {
            fprintf(stderr, "bare host: unexpected result %s\n", result);
            return 1;
        }
        g_free(result);
        printf("%ld %.4f %ld %.1f %.4f\n", size, milliseconds / (double)calls, calls,
               (double)(after.faults - before.faults) / (double)calls,
               (after.milliseconds - before.milliseconds) / (double)calls);
        fflush(stdout);
    }
    g_array_free(sizes, TRUE);
    gtk_widget_destroy(window);
    return 0;
}

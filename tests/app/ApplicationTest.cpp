// The delegate and the window: user defaults, reopen, resume, closing, the support page, and how
// the shell shows the window.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <fstream>
#include <sstream>

#include "AppHarness.h"
#include "BuildSettings.h"
#include "UserDefaults.h"
#include "Window.h"

namespace apptest {
namespace {

// Works on the real main window of the one application in the process, so what a test does to it
// would carry over to the next. The focus checks need a display that really hands focus from
// window to window; without one the waits run out.
class ApplicationTest : public ::testing::Test {
protected:
    AppHarness& app = AppHarness::instance();

    bool visible() const { return gtk_widget_get_visible(GTK_WIDGET(app.window())); }
    bool active() const { return gtk_window_is_active(app.window()); }

    // The next test of this process finds the window shown and focused, as after start.
    void TearDown() override { showAndFocusWindow(); }

    // A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test
    // goes on with its next line.
    void closeWindow()
    {
        gtk_window_close(app.window());  // as the window's close button does
        ASSERT_TRUE(waitUntil([&] { return !visible(); })) << "the window did not close";
    }
    // Also called from TearDown, which GoogleTest runs after a failed assertion too, so a window
    // left hidden by a failure is still brought back.
    void showAndFocusWindow()
    {
        platform::makeKeyAndOrderFront(app.window());
        ASSERT_TRUE(waitUntil([&] { return visible() && active(); })) << "the window did not get the focus";
    }
    // A second window of the test takes the focus away from the main window.
    GtkWidget* focusAnotherWindow()
    {
        // GTK keeps a toplevel window until it is destroyed, so the caller has to call
        // gtk_widget_destroy on the result.
        GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(other);
        EXPECT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(other); }));
        gtk_window_present(GTK_WINDOW(other));  // a shown window takes the focus
        // One window gaining the focus and the other losing it are separate events, so both have
        // to be seen before a test relies on the change.
        EXPECT_TRUE(waitUntil([&] { return gtk_window_is_active(GTK_WINDOW(other)) && !active(); }));
        return other;
    }
};

TEST_F(ApplicationTest, ShellShowsTheStartPageInTheConfiguredWindow)
{
    EXPECT_TRUE(visible());
    const std::string uri = webkit_web_view_get_uri(app.webView());
    // The address is put together without escaping, so the resources directory must be a path that
    // looks the same in a file URI, for instance one without spaces.
    EXPECT_EQ(uri, std::string("file://") + TESSALY_TEST_RESOURCES_DIR + "/www/index.html");
    int width = 0, height = 0;
    gtk_window_get_size(app.window(), &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    GdkRGBA background;
    webkit_web_view_get_background_color(app.webView(), &background);
    // With a fully transparent web view the window's own background shows through, which is why
    // the colour is checked on the window's style.
    EXPECT_EQ(background.alpha, 0.0);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(app.window()));
    GdkRGBA* painted = nullptr;
    // The style context hands out a copy of the colour, which the test frees at the end.
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &painted,
                          nullptr);
    ASSERT_NE(painted, nullptr);
    const GdkRGBA black = {0, 0, 0, 1};
    EXPECT_TRUE(gdk_rgba_equal(painted, &black)) << gdk_rgba_to_string(painted);
    gdk_rgba_free(painted);
}

TEST_F(ApplicationTest, TwoUserDefaultsAreStoredBeforeLaunchFinishes)
{
    const std::string path = std::string(g_get_user_config_dir()) + "/" + TESSALY_APPLICATION_ID + "/defaults.ini";
    EXPECT_EQ(platform::UserDefaults::standard().filePath(), path);
    // The file is read from disk with GLib and not through UserDefaults, so a value that was set
    // but not yet saved would fail the test.
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) << path;
    for (const char* key : {"NSDisabledDictationMenuItem", "NSDisabledCharacterPaletteMenuItem"}) {
        // A missing key also reads as FALSE; the error tells it apart from a stored false.
        GError* error = nullptr;
        EXPECT_TRUE(g_key_file_get_boolean(file, TESSALY_APPLICATION_ID, key, &error)) << key;
        EXPECT_EQ(error, nullptr) << key;
        g_clear_error(&error);
    }
    g_key_file_free(file);
}

TEST_F(ApplicationTest, ClosingTheWindowKeepsItAndTheApplication)
{
    showAndFocusWindow();
    GtkWindow* window = app.window();
    gpointer alive = window;
    // GObject sets alive to null if the window goes away. The plain window pointer would keep its
    // old address, so comparing the two shows whether the object survived.
    g_object_add_weak_pointer(G_OBJECT(window), &alive);
    closeWindow();
    EXPECT_EQ(alive, window) << "the window was destroyed";
    GList* windows = gtk_application_get_windows(app.application().gtk());
    EXPECT_NE(g_list_find(windows, window), nullptr) << "the application let go of its window";
    // Must come before alive leaves scope, or a later destruction of the window would write into a
    // dead stack variable.
    g_object_remove_weak_pointer(G_OBJECT(window), &alive);
}

TEST_F(ApplicationTest, ReopenWithoutVisibleWindowMakesTheSameWindowKey)
{
    GtkWindow* window = app.window();
    closeWindow();
    g_application_activate(G_APPLICATION(app.application().gtk()));  // what another launch does
    EXPECT_TRUE(waitUntil([&] { return visible() && active(); }));
    EXPECT_EQ(app.window(), window);
    // Activation does not pass on the delegate's answer, so the delegate is asked directly.
    EXPECT_TRUE(app_delegate_application_should_handle_reopen(app.delegate(), FALSE));
}

TEST_F(ApplicationTest, ReopenWithVisibleWindowBringsItFrontWithoutFocus)
{
    showAndFocusWindow();
    GtkWidget* other = focusAnotherWindow();
    g_application_activate(G_APPLICATION(app.application().gtk()));
    // The reopen is made both ways, by activation and by a direct call, before the focus is looked
    // at, so neither may take it.
    EXPECT_TRUE(app_delegate_application_should_handle_reopen(app.delegate(), TRUE));
    // Let everything the reopen asked of the display happen, then look again.
    bool flushed = false;
    // That nothing happens cannot be waited for. The sync lets the display server work through the
    // requests sent so far, and the idle callback has a lower priority than display events, so it
    // runs after those already queued.
    gdk_display_sync(gdk_display_get_default());
    g_idle_add(
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &flushed);
    waitUntil([&] { return flushed; });
    EXPECT_TRUE(visible());
    EXPECT_FALSE(active());
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(other)));
    // Gone before TearDown asks for the main window to have the focus again.
    gtk_widget_destroy(other);
}

TEST_F(ApplicationTest, ResumeWindowAfterCloseShowsTheSameWindowAndLogs)
{
    GtkWindow* window = app.window();
    closeWindow();
    g_action_group_activate_action(G_ACTION_GROUP(app.application().gtk()), "resumeWindow", nullptr);
    EXPECT_TRUE(waitUntil([&] { return visible() && active(); }));
    EXPECT_EQ(app.window(), window);
    EXPECT_TRUE(app.log().contains("call resumeWindow"));
}

// The real workspace opens the page with the user's default browser: here a stand-in program that
// writes the address it was given into a file.
TEST_F(ApplicationTest, SupportActionOpensTheSupportPageInTheDefaultBrowser)
{
    // The process id keeps test runs side by side from reading each other's file.
    const std::string output = std::string(g_get_tmp_dir()) + "/tessaly-browser-" + std::to_string(getpid());
    const std::string applications = std::string(g_get_user_data_dir()) + "/applications";
    const std::string browser = applications + "/test-browser.desktop";
    // This list is overwritten here and removed at the end, so the run needs a user configuration
    // directory of its own.
    const std::string defaults = std::string(g_get_user_config_dir()) + "/mimeapps.list";
    g_mkdir_with_parents(applications.c_str(), 0700);
    // The program writes a .part file and renames it, so the output name appears only when the
    // whole address is in it. After sh -c the word following the script becomes $0, which is why
    // sh stands before %u and the address arrives as $1.
    std::ofstream(browser) << "[Desktop Entry]\nType=Application\nName=Test browser\n"
                           << "Exec=sh -c 'printf %s \"$1\" > " << output << ".part && mv " << output << ".part "
                           << output << "' sh %u\n"
                           << "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
    g_mkdir_with_parents(g_get_user_config_dir(), 0700);
    // The temporary stream closes at the end of the statement, so the list is complete before the
    // action looks for a browser.
    std::ofstream(defaults) << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                            << "x-scheme-handler/http=test-browser.desktop\n";

    GFile* folder = g_file_new_for_path(g_get_tmp_dir());
    // The wait tests for the file itself; the monitor brings changes in the folder to the main
    // loop as events.
    GFileMonitor* monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(app.application().gtk()), "openSupportUrl", nullptr);
    bool written = false;
    g_signal_connect(monitor, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &written);
    EXPECT_TRUE(waitUntil([&] { return g_file_test(output.c_str(), G_FILE_TEST_EXISTS); }));
    g_object_unref(monitor);
    g_object_unref(folder);

    std::ifstream file(output);
    std::stringstream opened;
    opened << file.rdbuf();
    EXPECT_EQ(opened.str(), TESSALY_SUPPORT_PAGE_URL);
    for (const std::string& path : {output, browser, defaults})
        g_remove(path.c_str());
}

}  // namespace
}  // namespace apptest

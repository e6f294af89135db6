// Runs the application in this process, once: the real application loop's start-up with the real
// interface file, shell and web view, on the test configuration and test page. Callers iterate the
// main loop themselves and wait on real events with a time limit. Failures throw std::runtime_error.
// Used by the application tests and the bridge benchmarks.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "Application.h"
#include "SystemLog.h"
#include "WaitUntil.h"

namespace apptest {

// Keeps every line; echoes it to stderr so that a failing test shows what happened.
class RecordingLog final : public platform::SystemLog {
public:
    void write(std::string_view line) override;
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
    size_t count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class AppHarness {
public:
    // Starts the application on first use and waits for the start page.
    static AppHarness& instance();

    platform::Application& application() { return *application_; }
    AppDelegate* delegate() const;
    GtkWindow* window() const;
    WebKitWebView* webView() const;
    ShellWindowController* controller() const;
    RecordingLog& log() { return log_; }

    // Runs an async function body in the page and gives its result as JSON text (JSON.stringify).
    std::string runScript(const std::string& body, std::chrono::milliseconds limit = 20s);

    // A user's click with the first button at a point of the web view (CSS pixels of the top page), as
    // the display server would deliver it: press and release through GTK's event handling.
    void click(double x, double y);
    // A user's press and release of a key, as the display server would deliver them to the window.
    void pressKey(guint keyval);
    // Loads the page and waits until it has loaded.
    void loadPage(const std::string& uri);
    // Loads the start page afresh, as the start did: the process runs one application for all its
    // tests, so a test that changes the page or leaves it ends with this.
    void showStartPage() { loadPage(startPage_); }

private:
    AppHarness();
    RecordingLog log_;
    platform::Application* application_ = nullptr;
    std::string startPage_;
};

}  // namespace apptest

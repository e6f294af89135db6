// The application loop: one GtkApplication per process. At start-up it loads the main interface
// file from the resources, which creates the delegate, the windows and their controllers; a later
// launch of the program activates the running one, which the delegate sees as a reopen.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "ApplicationDelegate.h"

namespace platform {

inline constexpr const char* kMainInterfaceFile = "MainMenu.ui";

class Application {
public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The running application (null before one exists).
    static Application* shared();

    // Runs the loop until the application quits; returns the exit status.
    int run(int argc, char** argv);

    GtkApplication* gtk() const { return app_; }
    PlatformApplicationDelegate* delegate() const { return delegate_; }

    // Brings the application's windows to the user, the active one (or the first visible one) focused.
    void activateIgnoringOtherApps();
    // Ends the loop.
    void terminate();
    bool hasVisibleWindows() const;
    bool isActive() const { return active_; }

private:
    static void startup(GApplication*, gpointer self);
    static void activate(GApplication*, gpointer self);
    static void windowActiveChanged(GObject*, GParamSpec*, gpointer self);
    static void quit(GSimpleAction*, GVariant*, gpointer self);

    void loadMainInterface();
    void updateActive();

    GtkApplication* app_ = nullptr;
    PlatformApplicationDelegate* delegate_ = nullptr;
    bool launched_ = false;
    bool active_ = false;
};

// The process entry's hand-over: sets the memory allocator (MemoryAllocator.h), creates the
// application, which stays for the rest of the process, runs its loop, then applies the quit rule
// (Quit.h) to the loop's exit status.
int applicationMain(int argc, char** argv);

}  // namespace platform

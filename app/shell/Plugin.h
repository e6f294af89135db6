// The base of every plugin class. The shell creates one object per class on its first use and
// keeps it for the life of the process; see PluginRegistry.h for how a class names its actions.
#pragma once

#include <webkit2/webkit2.h>

#include "NotificationCenter.h"

typedef struct _ShellWindowController ShellWindowController;

namespace shell {

class CommandDelegate;

// Posted by plugins with a URL text as its object; every plugin observes it from its creation.
inline constexpr const char* kPluginHandleOpenURLNotification = "PluginHandleOpenURLNotification";

class Plugin {
public:
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    WebKitWebView* webView() const { return webView_; }
    ShellWindowController* viewController() const { return viewController_; }
    CommandDelegate* commandDelegate() const { return commandDelegate_; }

    // Creation steps, which the shell runs in this order: web view, controller and delegate,
    // then (after storing the object) the initialisation hook.
    void initWithWebView(WebKitWebView* webView);
    void setViewController(ShellWindowController* controller) { viewController_ = controller; }
    void setCommandDelegate(CommandDelegate* delegate) { commandDelegate_ = delegate; }
    virtual void pluginInitialize() {}

    // The open-URL notification; the base does nothing.
    virtual void handleOpenURL(const platform::Notification& notification);

protected:
    Plugin() = default;

private:
    WebKitWebView* webView_ = nullptr;
    ShellWindowController* viewController_ = nullptr;
    CommandDelegate* commandDelegate_ = nullptr;
};

}  // namespace shell

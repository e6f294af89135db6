/*
 * Subscribes each plugin to the open-URL notification and unsubscribes it on destruction.
 */
#include "Plugin.h"

namespace shell {

Plugin::~Plugin()
{
    // The registered callback captures this, so it must not outlive the object.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void Plugin::initWithWebView(WebKitWebView* webView)
{
    webView_ = webView;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kPluginHandleOpenURLNotification,
        [this](const platform::Notification& notification) { handleOpenURL(notification); });
}

void Plugin::handleOpenURL(const platform::Notification&)
{
}

}  // namespace shell

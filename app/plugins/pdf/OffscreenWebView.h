// A web view that renders HTML for printing only: never shown, and with a user-content manager of
// its own, so that its pages get no script bridge to the plugins.
#pragma once

#include <webkit2/webkit2.h>

namespace pdf {

// A new view that the caller owns (one reference). releaseOffscreenWebView gives that reference back
// from the main loop, so it may be called inside the view's own signals. Other holders (a print job)
// keep the view alive with references of their own.
WebKitWebView* newOffscreenWebView();
void releaseOffscreenWebView(WebKitWebView* view);

}  // namespace pdf

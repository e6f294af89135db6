// Only the application's own pages (the resources' www/ folder) are shown in the main web view and
// reach the bridge. A web link (http, https, mailto) that the user clicks, or a new-window request to
// one from the user's click, opens in the default browser, one address per press that reached the
// web view (a link that a script clicks, in a frame or in the page, is no user's); any other
// navigation elsewhere (other schemes, files outside www/, redirects, assigned locations, frames) is
// refused. Blank and srcdoc frames stay; sub-resources (images, style sheets) are not navigations
// and pass.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// True for a file: URI whose normalised path lies inside the www folder, and for about:blank and
// about:srcdoc.
bool isApplicationPage(const std::string& uri, const std::string& wwwFolder);

// True for an http:, https: or mailto: URI, the scheme in any case: what may leave for the default
// browser.
bool isWebLink(const std::string& uri);

// Applies the rule to the web view for as long as it lives; new windows get no view.
void restrictNavigation(WebKitWebView* webView, std::string wwwFolder);

}  // namespace shell

#include "OffscreenWebView.h"

namespace pdf {

WebKitWebView* newOffscreenWebView()
{
    WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(contentManager);
    g_object_unref(contentManager);  // the view holds it
    // Never put into a container: take the floating reference.
    return WEBKIT_WEB_VIEW(g_object_ref_sink(view));
}

void releaseOffscreenWebView(WebKitWebView* view)
{
    // Later on the main loop: the caller may be inside one of the view's own signals.
    g_idle_add(
        +[](gpointer view) {
            g_object_unref(view);
            return G_SOURCE_REMOVE;
        },
        view);
}

}  // namespace pdf

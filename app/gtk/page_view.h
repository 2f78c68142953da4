// The studio page's browser view: WebKitGTK's web view with the "tq" message
// channel, implementing Page. Every request of the view (navigation, camera
// and microphone, load failures, a dead page process, file choice, alert and
// confirm) is forwarded to the core, which decides; this side only asks and
// draws. A load the core asks for that has not finished within
// AppDelegate::kLoadTimeoutMs is stopped and reported; downloads a page
// starts are refused. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/platform.h"

namespace tq::app {
class AppDelegate;
}

namespace tq::app::gtk {

// "decide-policy" of any of the page's views, `app` the AppDelegate: the
// core's navigation rule.
gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer app);
// "script-dialog" of any of the page's views: alert and confirm through the
// core's dialogs.
gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer app);

class PageView final : public Page {
public:
    PageView() = default;
    ~PageView() override;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Makes the view, handing page messages and requests to `app`. Before
    // this, evaluate and load do nothing.
    GtkWidget* build(AppDelegate& app);
    WebKitWebView* view() const { return web; }
    // Stops handing anything to the core (before the core goes).
    void detach();

    void evaluate(const std::string& script) override;
    void load(const std::string& address) override;
    void showHtml(const std::string& html) override;

    // Runs one of the view's editing commands ("Cut", "Copy", "Paste", "SelectAll").
    void edit(const char* command);

private:
    static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    // The time-out of the load just asked for.
    void arm();
    void disarm();

    WebKitWebView* web = nullptr;
    AppDelegate* app = nullptr;
    std::string shown;       // address of the document the main frame shows
    guint loadTimer = 0;     // while a load asked by the core runs
    bool started = false;    // that load has started in the view
};

}  // namespace tq::app::gtk

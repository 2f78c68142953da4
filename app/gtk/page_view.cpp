#include "app/gtk/page_view.h"

#include "app/app_delegate.h"
#include "app/gtk/dialogs.h"
#include "app/gtk/script_message.h"
#include "app/gtk/studio_scheme.h"

namespace tq::app::gtk {

namespace {

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* body = webkit_javascript_result_get_js_value(result);
    if (ScriptMessage::isMessage(body)) static_cast<AppDelegate*>(data)->didReceiveScriptMessage(ScriptMessage(body));
}

}  // namespace

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // WebKitGTK names the target frame but does not say whether it is the
    // main one; an unnamed frame or a new window counts as main.
    const char* frame = webkit_navigation_action_get_frame_name(action);
    const bool mainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || frame == nullptr || *frame == '\0';
    const bool follow = static_cast<AppDelegate*>(data)->decideNavigation(
        uri != nullptr ? uri : "", mainFrame, webkit_navigation_action_is_user_gesture(action));
    if (follow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

namespace {

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    // A load the view gave up for a newer one (or for the time-out) is no
    // failure of the page.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    static_cast<AppDelegate*>(data)->loadFailed(error->message);
    return TRUE;
}

void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_download_cancel(download);
    static_cast<AppDelegate*>(data)->downloadRefused(uri != nullptr ? uri : "");
}

void onProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<AppDelegate*>(data)->pageProcessEnded();
}

gboolean onFileChooser(WebKitWebView* web, WebKitFileChooserRequest* request, gpointer) {
    chooseLogo(GTK_WIDGET(web), request);
    return TRUE;
}

}  // namespace

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto& ui = static_cast<AppDelegate*>(data)->platform.ui;
    const char* text = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            ui.alert({text != nullptr ? text : "", "", {"OK"}});
            return TRUE;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(
                dialog, ui.alert({text != nullptr ? text : "", "", {"Aceptar", "Cancelar"}}) == 0);
            return TRUE;
        default:
            return FALSE;
    }
}

PageView::~PageView() {
    detach();
    if (web != nullptr) g_object_unref(web);
}

void PageView::detach() {
    disarm();
    if (web == nullptr || app == nullptr) return;
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web), app);
    g_signal_handlers_disconnect_by_data(web, app);
    g_signal_handlers_disconnect_by_data(web, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(web), app);
    app = nullptr;
}

gboolean PageView::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
    // Camera and microphone, and the device list that comes with them.
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && !WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return FALSE;
    auto* s = static_cast<PageView*>(self);
    // WebKitGTK hands over no origin with the request. Every frame the view
    // follows is of the page's origin (navigation rule) or inherits its
    // creator's, so the requester's origin is that of the document shown,
    // not of an address the view is only starting to load.
    if (s->app != nullptr && s->app->mediaAllowed(s->shown))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void PageView::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* s = static_cast<PageView*>(self);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            s->started = true;
            break;
        case WEBKIT_LOAD_COMMITTED: {
            const char* uri = webkit_web_view_get_uri(view);
            s->shown = uri != nullptr ? uri : "";
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            // The end of a load given up before ours started is not ours.
            if (s->started) s->disarm();
            break;
        default:
            break;
    }
}

void PageView::arm() {
    disarm();
    started = false;
    loadTimer = g_timeout_add(AppDelegate::kLoadTimeoutMs, [](gpointer self) -> gboolean {
        auto* s = static_cast<PageView*>(self);
        s->loadTimer = 0;
        // The view's own failure for this is a cancellation, which is ignored.
        webkit_web_view_stop_loading(s->web);
        if (s->app != nullptr) s->app->loadTimedOut();
        return G_SOURCE_REMOVE;
    }, this);
}

void PageView::disarm() {
    if (loadTimer != 0) g_source_remove(loadTimer);
    loadTimer = 0;
}

GtkWidget* PageView::build(AppDelegate& delegate) {
    app = &delegate;
    registerStudioScheme(webkit_web_context_get_default());
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::tq", G_CALLBACK(onMessage), app);
    webkit_user_content_manager_register_script_message_handler(content, "tq");
    web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_ref_sink(web);
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(web);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The window's colour shows through.
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web, &clear);

    g_signal_connect(web, "decide-policy", G_CALLBACK(onDecidePolicy), app);
    g_signal_connect(web, "permission-request", G_CALLBACK(onPermission), this);
    g_signal_connect(web, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(web, "load-failed", G_CALLBACK(onLoadFailed), app);
    g_signal_connect(web, "web-process-terminated", G_CALLBACK(onProcessEnded), app);
    g_signal_connect(web, "run-file-chooser", G_CALLBACK(onFileChooser), app);
    g_signal_connect(web, "script-dialog", G_CALLBACK(onScriptDialog), app);
    // Pages save no files through TQ Call (its own update download is not WebKit's).
    g_signal_connect(webkit_web_view_get_context(web), "download-started", G_CALLBACK(onDownload), app);
    return GTK_WIDGET(web);
}

void PageView::evaluate(const std::string& script) {
    if (web != nullptr)
        webkit_web_view_evaluate_javascript(web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

void PageView::load(const std::string& address) {
    if (web == nullptr) return;
    arm();
    webkit_web_view_load_uri(web, address.c_str());
}

void PageView::showHtml(const std::string& html) {
    if (web == nullptr) return;
    disarm();
    webkit_web_view_load_html(web, html.c_str(), nullptr);
}

void PageView::edit(const char* command) {
    if (web != nullptr) webkit_web_view_execute_editing_command(web, command);
}

}  // namespace tq::app::gtk

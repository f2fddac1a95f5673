#include "shell/launcher_app.hpp"

#include <cstdio>

#include "shell/gobject_ptr.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scheme.hpp"
#include "shell/rendering_choice.hpp"
#include "shell/shell_ops.hpp"
#include "shell/web_lockdown.hpp"
#include "shell/window_icons.hpp"

namespace torva {

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMinWidth = 880;
constexpr int kMinHeight = 560;

// The installed icon when the theme has it, so the window matches the desktop entry and follows
// the theme; otherwise the copies compiled in.
void set_window_icon(GtkWindow* window) {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kWindowIconName)) {
        gtk_window_set_icon_name(window, kWindowIconName);
        return;
    }
    GList* icons = nullptr;
    for (const auto png : window_icon_pngs()) {
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
            png.data(), static_cast<gssize>(png.size()), nullptr));
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr)) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

void choose_rendering(WebKitSettings* settings) {
    const auto facts =
        rendering_facts("/dev/dri", [](const char* name) -> std::optional<std::string> {
            const char* value = g_getenv(name);
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        });
    if (choose_compositing(facts) == Compositing::off) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

}  // namespace

LauncherApp::LauncherApp(Settings settings, Automation automation)
    : automation_(automation),
      bridge_(opener_),
      backend_(std::move(settings), bridge_, opener_),
      pages_(embedded_pages(), embedded_page_policy()) {}

WebKitWebView* LauncherApp::create_web_view() {
    const auto data_dir = backend_.context().folders.app_data_dir();
    const std::string base =
        data_dir.ok() ? (data_dir.value() / "webview").string() : std::string();
    // The launcher's own storage, not the folder every WebKitGTK program shares.
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", base.empty() ? nullptr : (base + "/data").c_str(),
        "base-cache-directory", base.empty() ? nullptr : (base + "/cache").c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
    sandbox_web_content(context.get());
    refuse_downloads(context.get());
    register_page_scheme(context.get(), pages_);
    if (automation_ == Automation::on) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started",
                         G_CALLBACK(&LauncherApp::on_automation_started), this);
    }
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
        "is-controlled-by-automation", automation_ == Automation::on, nullptr));
    bridge_.attach(backend_, GTK_WINDOW(window_), view, content.get());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, automation_ == Automation::on);
    choose_rendering(settings);
    // One page and no history to go back to: a page left behind would only hold its video
    // player, and WebKitGTK's player (2.50 with GStreamer 1.22) torn down later, while it may
    // still be probing its source, can deadlock the web process. Turning the cache back on needs
    // no more than a player whose teardown no longer hangs: re-test that with the WebKitGTK and
    // GStreamer a release ships with (bridge.js feeds media for the same reason).
    webkit_settings_set_enable_page_cache(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&LauncherApp::on_decide_policy), this);
    refuse_permissions_and_windows(view);
    return view;
}

void LauncherApp::configure_window() {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, backend_.context().settings.product_name.c_str());
    gtk_widget_set_name(window_, "main");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, FALSE);
    set_window_icon(window);
}

Status LauncherApp::build(GtkApplication* application) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window_ == nullptr) return LauncherError::launch("the window could not be created");
    // The application holds the process while the window lives; closing it ends the run.
    gtk_window_set_application(GTK_WINDOW(window_), application);
    configure_window();
    view_ = create_web_view();
    if (view_ == nullptr) return LauncherError::launch("the web view could not be created");
    gtk_widget_set_size_request(GTK_WIDGET(view_), kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Files dropped on the window are never opened by the web view.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, page_uri("index.html").c_str());
    gtk_widget_show_all(window_);
    present();
    return ok_status();
}

void LauncherApp::present() {
    gtk_window_present(GTK_WINDOW(window_));
}

gboolean LauncherApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    const bool ours = is_our_page(target) || target == "about:blank";
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Off our scheme nothing navigates; a link the player followed goes to the system browser.
    if (webkit_navigation_action_is_user_gesture(action) && opener_allows(target)) {
        (void)static_cast<LauncherApp*>(self)->opener_.open(target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void LauncherApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
    auto* app = static_cast<LauncherApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "torva-launcher");
    const Settings& settings = app->backend_.context().settings;
    webkit_application_info_set_version(info, settings.version_major, settings.version_minor,
                                        settings.version_micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                         return static_cast<LauncherApp*>(data)->view_;
                     }),
                     app);
}

}  // namespace torva

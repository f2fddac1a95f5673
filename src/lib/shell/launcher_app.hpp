#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "commands/backend.hpp"
#include "shell/glib_link_opener.hpp"
#include "shell/page_table.hpp"
#include "shell/web_bridge.hpp"

namespace torva {

enum class Automation { off, on };

// Sends native events to every listener of the page, from any thread.
class PageEventSink final : public EventSink {
  public:
    void attach(WebKitWebView* view) { view_ = view; }
    void emit(std::string_view event, const Json& payload) override;

  private:
    WebKitWebView* view_ = nullptr;
};

// The one window "main" with its web view showing the embedded launcher page.
class LauncherApp {
  public:
    LauncherApp(Settings settings, Automation automation);
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // Builds the window and its web view and starts loading index.html.
    Status build();

  private:
    WebKitWebView* create_web_view();
    void configure_window();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

    Automation automation_;
    GlibLinkOpener opener_;
    PageEventSink events_;
    Backend backend_;
    PageTable pages_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<WebBridge> bridge_;
};

}  // namespace torva

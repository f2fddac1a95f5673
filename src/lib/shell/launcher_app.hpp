#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/backend.hpp"
#include "shell/glib_link_opener.hpp"
#include "shell/page_table.hpp"
#include "shell/web_bridge.hpp"

namespace torva {

enum class Automation { off, on };

// The one window "main" with its web view showing the embedded launcher page.
class LauncherApp {
  public:
    LauncherApp(Settings settings, Automation automation);
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // Builds the window and its web view and starts loading index.html; `application` runs
    // until the window is closed.
    Status build(GtkApplication* application);
    bool built() const { return window_ != nullptr; }
    // Brings the window to the front, shown again if it was hidden or minimised.
    void present();

  private:
    WebKitWebView* create_web_view();
    void configure_window();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

    Automation automation_;
    GlibLinkOpener opener_;
    // Before the backend, which sends its events through it.
    WebBridge bridge_;
    Backend backend_;
    PageTable pages_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace torva

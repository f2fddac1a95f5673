#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "commands/backend.hpp"
#include "core/link_opener.hpp"

namespace torva {

// Answers the page's calls: application commands through the dispatcher, shell operations against
// the permission set. It answers only while the main frame shows our own pages.
class WebBridge {
  public:
    WebBridge(Backend& backend, LinkOpener& opener, GtkWindow* window, WebKitWebView* view)
        : backend_(backend), opener_(opener), window_(window), view_(view) {}

    void attach(WebKitUserContentManager* content);

  private:
    struct PendingReply;
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(std::string_view text, const std::shared_ptr<PendingReply>& reply);
    Answer run_shell_op(const std::string& name, const JsonValue& args);
    [[nodiscard]] bool showing_our_page() const;

    Backend& backend_;
    LinkOpener& opener_;
    GtkWindow* window_;
    WebKitWebView* view_;
};

}  // namespace torva

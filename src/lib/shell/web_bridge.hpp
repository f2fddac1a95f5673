#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "commands/backend.hpp"
#include "core/event_sink.hpp"
#include "core/link_opener.hpp"
#include "shell/bridge_key.hpp"

namespace torva {

// Both directions between the page and the native side. Page calls go to the backend's dispatcher
// or, for shell operations, against the permission set, and are answered only while the main frame
// shows our own pages, and only from the bridge script in that frame (bridge_key.hpp). Native
// events, sent from any thread, reach every listener of the page.
class WebBridge final : public EventSink {
  public:
    explicit WebBridge(LinkOpener& opener) : opener_(opener) {}
    WebBridge(const WebBridge&) = delete;
    WebBridge& operator=(const WebBridge&) = delete;

    // Injects bridge.js into the view's content manager and answers its calls from here on. Events
    // sent before this are dropped, as they would be before the page has listeners.
    void attach(Backend& backend, GtkWindow* window, WebKitWebView* view,
                WebKitUserContentManager* content);

    void emit(std::string_view event, const Json& payload) override;

  private:
    struct PendingReply;
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(std::string_view text, const std::shared_ptr<PendingReply>& reply);
    Answer run_shell_op(const std::string& name, const JsonValue& args);
    [[nodiscard]] bool showing_our_page() const;

    LinkOpener& opener_;
    // Set once by attach, on the main thread, before the page can call; read only there.
    Backend* backend_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    const std::string key_ = new_bridge_key();
};

}  // namespace torva

/*
 * Carries calls from the page to native code and events back. A script message arrives in
 * on_message, which wraps its reply in a PendingReply; handle then checks key and page, parses the
 * call and either runs a shell operation at once or dispatches to the backend, whose answer
 * settles the reply later. Events take the other way, as a script evaluated in the view. The view
 * and the replies are used on the main thread only, and attach has to come before any call can be
 * answered.
 */
#include "shell/web_bridge.hpp"

#include <string.h>

#include <cstring>

#include "commands/page_call.hpp"
#include "core/owned.hpp"
#include "shell/bridge_key.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_origin.hpp"
#include "shell/shell_ops.hpp"

namespace torva {

// A page call still waiting for its answer. Settled once, always on the main thread.
struct WebBridge::PendingReply {
    Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectPtr<JSCContext> context;

    // Takes its own references to both, because the answer may come long after the signal handler
    // has returned.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

    void settle(const Answer& answer) {
        // The page receives one JSON string, such as {"ok":null} for a finished shell operation,
        // or an object with "error" instead.
        Json envelope =
            answer.ok() ? Json{{"ok", answer.value()}} : Json{{"error", answer.error()}};
        g_autoptr(JSCValue) value =
            jsc_value_new_string(context.get(), dump_json(envelope).c_str());
        webkit_script_message_reply_return_value(reply.get(), value);
    }
};

namespace {

// Moves the pointer's window drag into the window manager's hands.
void start_window_drag(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a pointer device there is nothing to drag with, and the request is silently dropped.
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary button. The page's message carries no GDK event to take a timestamp
    // from, hence GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

void WebBridge::attach(Backend& backend, GtkWindow* window, WebKitWebView* view,
                       WebKitUserContentManager* content) {
    // The three pointers are borrowed, not referenced, so their objects have to outlive their use
    // here.
    backend_ = &backend;
    window_ = window;
    view_ = view;
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    // Connected before the handler is registered, so no message can arrive without a listener. The
    // part after "::" limits the signal to this handler's name.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&WebBridge::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kBridgeHandlerName, nullptr);
    // The script carries the key that handle asks for. It goes into the top frame only, so
    // subframes do not get it, and at document start, ahead of the page's own scripts.
    const std::string keyed = keyed_bridge_script(bridge_script(), key_);
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(keyed.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

void WebBridge::emit(std::string_view event, const Json& payload) {
    const std::string emit_function = std::string("window.") + kBridgeEmitFunction;
    // The test before the call makes the event a no-op on a document that has not defined the
    // function. dump_json also quotes the event name, so it arrives as a string literal.
    std::string script = emit_function + " && " + emit_function + "(" + dump_json(Json(event)) +
                         ", " + dump_json(payload) + ");";
    // The text is built on the calling thread and moved into the work, so the payload need not
    // outlive emit, but the bridge itself must still exist when the work runs.
    run_on_main_thread([this, script = std::move(script)] {
        if (view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
}

gboolean WebBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self) {
    // Shared because the backend's callback and the work queued for the main thread each hold it,
    // and std::function accepts only copyable callables.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    g_autofree char* text = jsc_value_to_string(message);
    // handle gets a view of this buffer, which is wiped and freed afterwards, so nothing may keep
    // that view past the call.
    static_cast<WebBridge*>(self)->handle(text != nullptr ? text : "", pending);
    // The call may hold a password (auth_login); what was parsed from it is wiped by its handler.
    if (text != nullptr) ::explicit_bzero(text, std::strlen(text));
    // TRUE tells WebKit the reply is taken care of, even if it is settled later.
    return TRUE;
}

bool WebBridge::showing_our_page() const {
    const char* uri = webkit_web_view_get_uri(view_);
    // The address is null until something has been loaded, which counts as not ours.
    return uri != nullptr && is_our_page(uri);
}

void WebBridge::handle(std::string_view text, const std::shared_ptr<PendingReply>& reply) {
    const auto keyed = call_behind_key(text, key_);
    // Both checks come before any parsing, and either failure gives the same refusal.
    if (!showing_our_page() || !keyed)
        return reply->settle(
            Rejection("the launcher bridge answers only the launcher's own pages"));
    auto call = read_page_call(*keyed);
    if (!call.ok()) return reply->settle(call.error());
    const std::string name = std::move(call->command);
    JsonValue args = std::move(call->args);
    // A name with a colon never reaches the backend, even when the shell does not grant it.
    if (is_shell_op_name(name)) return reply->settle(run_shell_op(name, args));

    (void)backend_->dispatch(name, std::move(args), [reply](Answer answer) {
        // The callback may run on a worker, while settling touches JSC and WebKit objects, so it
        // hops to the main thread first.
        run_on_main_thread([reply, answer = std::move(answer)] { reply->settle(answer); });
    });
}

Answer WebBridge::run_shell_op(const std::string& name, const JsonValue& args) {
    auto op = granted_shell_op(name);
    if (!op) return not_allowed_text(name);
    switch (*op) {
        case ShellOp::minimize:
            gtk_window_iconify(window_);
            break;
        case ShellOp::close:
            // Asks for the close as the window's close button would, rather than destroying the
            // window in the middle of this call.
            gtk_window_close(window_);
            break;
        case ShellOp::start_dragging:
            start_window_drag(window_);
            break;
        case ShellOp::open_url: {
            const JsonValue* url =
                args.is_object() && args.contains("url") ? &args["url"] : nullptr;
            // Arguments that are no object, a missing key and a value that is no string all end
            // here, before the address is read.
            if (url == nullptr || !url->is_string())
                return Rejection("opener:open_url needs a url");
            if (!opener_allows(url->get<std::string>())) {
                return Rejection("url not allowed by the opener scope: " + url->get<std::string>());
            }
            auto opened = opener_.open(url->get<std::string>());
            if (!opened.ok()) return Rejection(opened.error());
            break;
        }
    }
    // Operations have no result of their own, so success is a JSON null.
    return Json(nullptr);
}

}  // namespace torva

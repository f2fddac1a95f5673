#include "shell/page_scheme.hpp"

#include <memory>

#include "shell/page_origin.hpp"

namespace torva {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* pages = static_cast<const PageTable*>(data);
    const PageFile* page = pages->resolve(webkit_uri_scheme_request_get_path(request));
    auto bytes = page != nullptr ? decompress(*page)
                                 : Outcome<std::string>(LauncherError::io("no page files"));
    if (!bytes.ok()) {
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, bytes.error().display().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    const std::string type = mime_type_for(page->path, bytes.value());
    auto body = std::make_unique<std::string>(std::move(bytes).value());
    const auto size = static_cast<gint64>(body->size());
    // The stream reads the bytes in place; GLib frees them along with the stream.
    g_autoptr(GBytes) shared = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { std::unique_ptr<std::string> owned(static_cast<std::string*>(p)); },
        body.get());
    (void)body.release();
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(shared);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    if (pages->policy() != nullptr) {
        // As a header rather than a meta element: frame-ancestors is honoured only there, and the
        // policy is in force before the first byte of the page is parsed.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", pages->policy());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageTable& pages) {
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve,
                                           const_cast<PageTable*>(&pages), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace torva

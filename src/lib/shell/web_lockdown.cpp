#include "shell/web_lockdown.hpp"

#include <cstdio>

namespace torva {

namespace {

// The bubblewrap WebKit runs its web processes under; WebKit looks for it at this fixed path.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

std::string first_line(const char* text) {
    std::string line = text != nullptr ? text : "";
    line = line.substr(0, line.find('\n'));
    return line;
}

// WebKit cannot start its web process when the sandbox fails, which would leave the player an
// empty window. So the launcher first asks bubblewrap itself for what WebKit's sandbox needs: new
// mount, process, network and host-name namespaces (and a user namespace too, which bubblewrap
// adds itself where it is not run by root) with a /proc of their own.
Result<Unit, std::string> try_bubblewrap() {
    const char* argv[] = {kBubblewrap,
                          "--die-with-parent",
                          "--unshare-pid",
                          "--unshare-net",
                          "--unshare-uts",
                          "--ro-bind",
                          "/",
                          "/",
                          "--dev",
                          "/dev",
                          "--proc",
                          "/proc",
                          "true",
                          nullptr};
    g_autofree char* errors = nullptr;
    gint status = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                      nullptr, nullptr, nullptr, &errors, &status, &error)) {
        return std::string(error->message);
    }
    if (!g_spawn_check_wait_status(status, &error)) {
        const std::string said = first_line(errors);
        return said.empty() ? std::string(error->message) : said;
    }
    return Unit{};
}

// Nothing the launcher page does needs a device, a location, notifications or the pointer, and
// WebKit grants some requests that go unanswered (pointer lock), so every one is refused here.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// The launcher is one window. A page asking for another gets none, so window.open answers null
// and nothing can appear outside the window the bridge belongs to.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The page has nothing to save on the player's disk: a download it starts (a link with the
// download attribute, a response the view cannot show) is cancelled before it picks a file.
void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_download_cancel(download);
    (void)std::fprintf(stderr, "torva: refused a download the page started: %s\n",
                       uri != nullptr ? uri : "(no address)");
}

}  // namespace

Result<Unit, std::string> web_sandbox_available() {
    if (g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") != nullptr)
        return std::string("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
    if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE))
        return std::string(kBubblewrap) + " is missing (the bubblewrap package)";
    return try_bubblewrap();
}

void sandbox_web_content(WebKitWebContext* context) {
    auto available = web_sandbox_available();
    if (!available.ok()) {
        (void)std::fprintf(stderr, "torva: the web content runs without its sandbox: %s\n",
                           available.error().c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void refuse_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);
}

void refuse_permissions_and_windows(WebKitWebView* view) {
    g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
}

}  // namespace torva

#include "shell/glib_link_opener.hpp"

#include <gio/gio.h>

namespace torva {

namespace {

// Absolute paths become file:// URIs; anything else is already a URI.
std::string as_uri(const std::string& target) {
    if (target.empty() || target.front() != '/') return target;
    g_autoptr(GFile) file = g_file_new_for_path(target.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return uri;
}

}  // namespace

Result<Unit, std::string> GlibLinkOpener::open(const std::string& target) {
    const std::string uri = as_uri(target);
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return error != nullptr ? std::string(error->message)
                                : std::string("the system could not open it");
    }
    return Unit{};
}

}  // namespace torva

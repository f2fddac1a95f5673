#include "shell/glib_link_opener.hpp"

#include <gio/gio.h>

namespace torva {

Result<Unit, std::string> GlibLinkOpener::open(const std::string& target) {
    // Every target is a URI already: folders come as file URIs, never as bare paths.
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
        return error != nullptr ? std::string(error->message)
                                : std::string("the system could not open it");
    }
    return Unit{};
}

}  // namespace torva

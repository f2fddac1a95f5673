/*
 * Builds and recognises addresses by the launcher's own scheme.
 */
#include "shell/page_origin.hpp"

namespace torva {

bool is_our_page(std::string_view uri) {
    const std::string_view scheme = kPageScheme;
    return uri.starts_with(scheme) && uri.substr(scheme.size()).starts_with(':');
}

std::string page_uri(std::string_view path) {
    return std::string(kPageScheme) + "://localhost/" + std::string(path);
}

}  // namespace torva

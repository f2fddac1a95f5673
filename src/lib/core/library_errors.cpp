/*
 * Turns libcurl and JSON library failures into LauncherError values; a non-empty `detail` follows
 * curl's own text after a colon.
 */
#include "core/library_errors.hpp"

namespace torva {

LauncherError http_error(CURLcode code, std::string_view detail) {
    std::string text = curl_easy_strerror(code);
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return LauncherError::http(std::move(text));
}

LauncherError json_error(const nlohmann::json::exception& error) {
    return LauncherError::json(error.what());
}

}  // namespace torva

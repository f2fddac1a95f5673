/*
 * Joins curl's text for a code with the optional detail, as "text: detail".
 */
#include "io/http_error.hpp"

namespace torva {

LauncherError http_error(CURLcode code, std::string_view detail) {
    std::string text = curl_easy_strerror(code);
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return LauncherError::http(std::move(text));
}

}  // namespace torva

/*
 * Gives the login and ticket requests their common settings and decode error: the caller's limit
 * covers the whole request, and an unreadable reply becomes an http error.
 */
#include "account/account_service.hpp"

namespace torva {

HttpConfig account_http_config(const AppContext& context, const AccountOptions& options) {
    HttpConfig config{context.settings.ca_file, {}};
    config.limits.total = options.request_limit;
    config.limits.stall_time = std::chrono::seconds(0);
    return config;
}

LauncherError decode_failure(const std::string& reason) {
    return LauncherError::http("error decoding response body: " + reason);
}

}  // namespace torva

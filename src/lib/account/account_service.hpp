#pragma once

#include <chrono>
#include <string>

#include "core/app_context.hpp"
#include "core/json_fields.hpp"
#include "io/http_client.hpp"

namespace torva {

// Requests to the account service get a whole-request limit: a dead service must not leave a
// login or a launch pending forever.
struct AccountOptions {
    std::chrono::seconds request_limit{30};
};

HttpConfig account_http_config(const AppContext& context, const AccountOptions& options);

// The http error for a reply body that is not the record we expect.
LauncherError decode_failure(const std::string& reason);

// Parses a reply body as one record; a repeated key anywhere is a decode failure.
template <class T>
Outcome<T> decode_reply(std::string_view body,
                        const std::function<Decoded<T>(const JsonValue&)>& decode) {
    auto document = parse_json(body, {.duplicates = DuplicateKeys::refused});
    if (!document.ok()) return decode_failure(document.error().reason);
    auto record = decode(document.value());
    if (!record.ok()) return decode_failure(record.error());
    return std::move(record).value();
}

}  // namespace torva

/*
 * Logs a player in: the credentials are written as JSON into a wiping buffer, posted to the
 * account service, and the decoded reply is stored in the session slot. The slot is locked only
 * once the reply has passed its checks, so a slow request holds no lock and a failure on the way
 * leaves the earlier session in place.
 */
#include "account/auth_login.hpp"

#include <algorithm>
#include <cstdio>

namespace torva {

namespace {

struct LoginResponse {
    std::string session;
    std::string username;
};

// JSON string escaping written into the secret buffer itself, so no unwiped copy is made.
void append_json_string(SecretText& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    (void)std::snprintf(escaped, sizeof escaped, "\\u%04x",
                                        static_cast<unsigned>(c));
                    out.append(escaped);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

Decoded<LoginResponse> decode_login_response(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "LoginResponse"));
    TORVA_TRY_ASSIGN(session, fields.text("session"));
    TORVA_TRY_ASSIGN(username, fields.text("username"));
    // The token goes out again as a request header, where a line break would start a header of
    // the server's choosing.
    if (std::any_of(session.begin(), session.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return err(std::string("invalid value: the session token holds a control character"));
    }
    return LoginResponse{std::move(session), std::move(username)};
}

}  // namespace

SecretText login_request_body(std::string_view username, std::string_view password) {
    SecretText body;
    // Escaping turns one byte into six at most, and the keys, quotes and braces take 29, so the
    // buffer need not grow while it holds the password. Two texts of 8 bytes reserve 32 + 6 * 16 =
    // 128.
    body.reserve(32 + 6 * (username.size() + password.size()));
    body.append("{\"password\":");
    append_json_string(body, password);
    body.append(",\"username\":");
    append_json_string(body, username);
    body.push_back('}');
    return body;
}

Outcome<std::string> auth_login(const AppContext& context, SessionSlot& slot,
                                const std::string& username, const SecretText& password,
                                const AccountOptions& options) {
    // Kept in a local because the request is given only a view of it.
    const SecretText body = login_request_body(username, password.view());
    HttpRequest request{context.settings.account_base_url + "/auth/login",
                        {"Content-Type: application/json"},
                        body.view()};
    TORVA_TRY_ASSIGN(response, http_post(request, account_http_config(context, options)));
    // Tested before the general status check, so wrong credentials come back as an auth error and
    // not as an http one.
    if (response.status == 401) return LauncherError::auth("invalid_credentials");
    if (response.status >= 300) return http_status_error(response, request.url);
    TORVA_TRY_ASSIGN(reply, decode_reply<LoginResponse>(response.body, decode_login_response));

    TORVA_TRY_ASSIGN(held, lock_auth(slot));
    *held = AuthSession{reply.session, reply.username};
    return reply.username;
}

}  // namespace torva

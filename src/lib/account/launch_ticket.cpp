/*
 * Trades the session token for a launch ticket: it posts an empty body with the token as a bearer
 * header, then decodes the ticket from the reply.
 */
#include "account/launch_ticket.hpp"

namespace torva {

namespace {

Decoded<std::string> decode_ticket_response(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "TicketResponse"));
    return fields.text("ticket");
}

}  // namespace

Outcome<std::string> request_launch_ticket(const AppContext& context, const AuthSession& session,
                                           const AccountOptions& options) {
    HttpRequest request{context.settings.account_base_url + "/auth/ticket",
                        {"Authorization: Bearer " + session.session},
                        {}};
    TORVA_TRY_ASSIGN(response, http_post(request, account_http_config(context, options)));
    // Must come before the general check, which would report a refused session as a plain http
    // error. The slot is not touched here.
    if (response.status == 401) return LauncherError::auth("invalid_session");
    if (response.status >= 300) return http_status_error(response, request.url);
    return decode_reply<std::string>(response.body, decode_ticket_response);
}

}  // namespace torva

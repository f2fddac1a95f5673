#pragma once

#include <string>

#include "account/account_service.hpp"
#include "account/session_slot.hpp"
#include "io/secret_text.hpp"

namespace torva {

// {"password":...,"username":...}, built straight into a buffer that is wiped when dropped.
SecretText login_request_body(std::string_view username, std::string_view password);

// Logs in and keeps the session in the slot; answers the name the service confirmed. A failed
// login leaves the slot as it was.
Outcome<std::string> auth_login(const AppContext& context, SessionSlot& slot,
                                const std::string& username, const SecretText& password,
                                const AccountOptions& options = {});

}  // namespace torva

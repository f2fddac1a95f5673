#pragma once

#include <string>

#include "account/account_service.hpp"
#include "account/session_slot.hpp"

namespace torva {

// Asks the account service for a one-time launch ticket for the session.
Outcome<std::string> request_launch_ticket(const AppContext& context, const AuthSession& session,
                                           const AccountOptions& options = {});

}  // namespace torva

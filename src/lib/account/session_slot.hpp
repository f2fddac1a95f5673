#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/poisonable.hpp"

namespace torva {

// The logged-in session: held in memory only, for the life of the process.
struct AuthSession {
    std::string session;
    std::string username;
};

using SessionSlot = Poisonable<std::optional<AuthSession>>;

// The held slot, or auth "auth state poisoned". Hold it only to copy or replace the texts.
Outcome<SessionSlot::Guard> lock_auth(SessionSlot& slot);

// The confirmed name, or nothing when nobody is logged in or the slot is poisoned.
std::optional<std::string> auth_status(SessionSlot& slot);
// The session token, with the same rules as auth_status.
std::optional<std::string> auth_session_token(SessionSlot& slot);

}  // namespace torva

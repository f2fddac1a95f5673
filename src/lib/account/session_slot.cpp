/*
 * Locks the session slot for its users: lock_auth reports a poisoned slot as an error, while the
 * two getters give an empty answer.
 */
#include "account/session_slot.hpp"

namespace torva {

Outcome<SessionSlot::Guard> lock_auth(SessionSlot& slot) {
    auto guard = slot.lock();
    if (!guard) return LauncherError::auth("auth state poisoned");
    return std::move(*guard);
}

namespace {

template <class Field>
std::optional<std::string> copy_field(SessionSlot& slot, Field field) {
    auto guard = slot.lock();
    if (!guard || !(*guard)->has_value()) return std::nullopt;
    // The dereferences pass the optional guard, the guard and the optional session. The text is
    // copied before the guard unlocks.
    return (***guard).*field;
}

}  // namespace

std::optional<std::string> auth_status(SessionSlot& slot) {
    return copy_field(slot, &AuthSession::username);
}

std::optional<std::string> auth_session_token(SessionSlot& slot) {
    return copy_field(slot, &AuthSession::session);
}

}  // namespace torva

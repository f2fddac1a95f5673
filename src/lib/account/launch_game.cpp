#include "account/launch_game.hpp"

#include "account/launch_ticket.hpp"
#include "account/locate_executable.hpp"
#include "install/install_state.hpp"

namespace torva {

namespace {

// The session as it is now, copied out so the lock is never held across the ticket request.
Outcome<AuthSession> session_snapshot(SessionSlot& slot) {
    TORVA_TRY_ASSIGN(held, lock_auth(slot));
    if (!held->has_value()) return LauncherError::auth("login_required");
    return **held;
}

// The session copy lives only as long as the ticket request that needs it.
Outcome<std::string> fresh_ticket(const AppContext& context, SessionSlot& slot,
                                  const AccountOptions& account) {
    TORVA_TRY_ASSIGN(session, session_snapshot(slot));
    return request_launch_ticket(context, session, account);
}

}  // namespace

Status launch_game(const AppContext& context, SessionSlot& slot, GameWatch& games,
                   const LaunchOptions& options) {
    TORVA_TRY_ASSIGN(state, read_install_state(context));
    if (!state) return LauncherError::launch("not installed");
    TORVA_TRY_ASSIGN(ticket, fresh_ticket(context, slot, options.account));

    TORVA_TRY_ASSIGN(located, locate_executable(state->install_path, state->executable));
    auto target = resolve_spawn_target(located);
    if (!target) return LauncherError::launch("no launchable binary under " + located.string());
    return start_game(GameStart{*target, state->server, std::move(ticket), options.watch}, games);
}

}  // namespace torva

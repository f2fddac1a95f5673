#include "launch/launch_game.hpp"

#include "account/launch_ticket.hpp"
#include "install/installed/game_hold.hpp"
#include "install/installed/install_folder.hpp"
#include "install/installed/install_state.hpp"
#include "install/release/launch_fields.hpp"
#include "launch/locate_executable.hpp"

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

// The record is the player's file, and anything may have written it: what the game is started
// from and with is checked again, as the manifest it came from was.
Status check_launch_fields(const InstallState& state) {
    if (auto problem = executable_problem(state.executable))
        return LauncherError::launch("the recorded executable " +
                                     dump_json(Json(state.executable)) +
                                     " cannot be started: " + *problem);
    if (!state.server) return ok_status();
    if (auto problem = server_host_problem(state.server->host))
        return LauncherError::launch("the recorded server host " +
                                     dump_json(Json(state.server->host)) +
                                     " cannot be given to the game: " + *problem);
    return ok_status();
}

}  // namespace

Status launch_game(const AppContext& context, SessionSlot& slot, GameWatch& games,
                   const LaunchOptions& options) {
    TORVA_TRY_ASSIGN(state, read_install_state(context));
    if (!state) return LauncherError::launch("not installed");
    // From here until the game has its own copy, no install or uninstall can change the build
    // that is looked for and started.
    TORVA_TRY_ASSIGN(hold, hold_for_game(context));
    TORVA_TRY_ASSIGN(folder, checked_install_folder(context, state->install_path));
    TORVA_TRY(check_launch_fields(*state));
    TORVA_TRY_ASSIGN(located, locate_executable(folder, state->executable));
    auto target = resolve_spawn_target(located);
    if (!target) return LauncherError::launch("no launchable binary under " + located.string());
    TORVA_TRY_ASSIGN(program, program_inside(folder, *target));

    // Last: the service issues a ticket for every request, so none is asked for a launch that
    // a check of our own would refuse.
    TORVA_TRY_ASSIGN(ticket, fresh_ticket(context, slot, options.account));
    auto logs = context.folders.logs_dir();
    GameStart start{program,
                    state->server,
                    std::move(ticket),
                    options.watch,
                    logs.ok() ? std::optional(*logs) : std::nullopt,
                    std::move(hold)};
    start.log_bound = options.log_bound;
    start.log_check_every = options.log_check_every;
    return start_game(std::move(start), games);
}

}  // namespace torva

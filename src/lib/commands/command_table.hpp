#pragma once

#include <vector>

#include "account/session_slot.hpp"
#include "commands/dispatcher.hpp"
#include "core/app_context.hpp"
#include "core/cancel_signal.hpp"
#include "launch/game_watch.hpp"

namespace torva {

// The thirteen commands the page may call, each bound to its handler and routing. `install_cancel`
// is how cancel_install reaches the running install.
std::vector<Command> make_command_table(AppContext& context, SessionSlot& session, GameWatch& games,
                                        CancelSignal& install_cancel);

}  // namespace torva

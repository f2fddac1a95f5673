#pragma once

#include <vector>

#include "account/game_watch.hpp"
#include "account/session_slot.hpp"
#include "core/app_context.hpp"
#include "core/dispatcher.hpp"

namespace torva {

// The eleven commands the page may call, each bound to its handler and routing.
std::vector<Command> make_command_table(AppContext& context, SessionSlot& session,
                                        GameWatch& games);

}  // namespace torva

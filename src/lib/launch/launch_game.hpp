#pragma once

#include "account/account_service.hpp"
#include "account/session_slot.hpp"
#include "launch/game_process.hpp"

namespace torva {

struct LaunchOptions {
    AccountOptions account;
    std::chrono::milliseconds watch{1500};
};

// Reads the install record, takes a copy of the session, gets a launch ticket, finds the game
// and starts it. The launcher keeps nothing of the game afterwards but its count in `games`.
Status launch_game(const AppContext& context, SessionSlot& slot, GameWatch& games,
                   const LaunchOptions& options = {});

}  // namespace torva

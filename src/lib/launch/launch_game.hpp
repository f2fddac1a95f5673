#pragma once

#include "account/account_service.hpp"
#include "account/session_slot.hpp"
#include "io/log_end.hpp"
#include "launch/game_process.hpp"

namespace torva {

struct LaunchOptions {
    AccountOptions account;
    std::chrono::milliseconds watch{1500};
    // How much of the game's error log is kept while it runs, and how often it is looked at.
    LogBound log_bound{};
    std::chrono::milliseconds log_check_every{2000};
};

// Reads the install record, takes a copy of the session, gets a launch ticket, finds the game
// and starts it. The launcher keeps nothing of the game afterwards but its count in `games`.
Status launch_game(const AppContext& context, SessionSlot& slot, GameWatch& games,
                   const LaunchOptions& options = {});

}  // namespace torva

#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "install/release/manifest.hpp"
#include "io/file_lock.hpp"
#include "launch/game_watch.hpp"

namespace torva {

struct GameStart {
    std::filesystem::path program;
    std::optional<ServerInfo> server;
    std::string ticket;
    std::chrono::milliseconds watch{1500};
    // Where the game's error output is kept (see game_error_log.hpp); without it, nowhere.
    std::optional<std::filesystem::path> logs_dir;
    // Handed to the game to hold for its life (install/installed/game_hold.hpp); ours goes as
    // soon as the game has its copy.
    std::optional<FileLock> hold;
    // How much of its error output is kept while the game runs, and how often it is looked at.
    LogBound log_bound{};
    std::chrono::milliseconds log_check_every{2000};
};

// Starts the game in its own session (so it outlives the launcher) and watches it for an early
// failure. A game that survives the watch, or exits 0 within it, is a success and runs on,
// writing its error output to its log, and its exit is collected when it comes. A game that runs
// on is counted by `watch` until it ends.
Status start_game(GameStart start, GameWatch& watch);

}  // namespace torva

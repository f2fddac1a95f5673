#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "io/unique_fd.hpp"

namespace torva {

inline constexpr std::string_view kGameErrorLogName = "game-errors.log";

// A launched game's standard error is a file of the launch's own, `game-errors.log` in the logs
// folder, rather than a pipe: nothing needs to read the stream once the early-exit watch is over,
// so no process of ours stays behind beside the game to drain it, and the game can neither block
// on a full pipe nor die of a closed one after the launcher exits. Whoever reads a file never
// waits for the others that hold it open, and the logs folder the player opens for support holds
// the game's own words.
//
// Each launch makes a new file (readable by the player alone) under a temporary name and renames
// it over `game-errors.log`: the name always holds the newest launch's output, while a game
// started earlier that still runs keeps writing to its own file, unlinked by then.
struct GameErrorLog {
    UniqueFd game_end;  // for the game to write to: the file, or the null device without one
    UniqueFd ours;      // reads the same file; empty without one
};

// Never fails: a launch goes on without its log when the folder or the file cannot be made (a
// read-only or full disk, no logs folder known), and the game then writes to the null device.
GameErrorLog open_game_error_log(const std::optional<std::filesystem::path>& logs_dir);

}  // namespace torva

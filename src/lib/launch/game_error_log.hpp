#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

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
// Each launch makes a new file (readable by the player alone) under a temporary name, and once the
// game has started renames it over `game-errors.log`, a link there replaced, never followed: the
// name always holds the newest started game's output, while a game started earlier that still
// runs keeps writing to its own file, unlinked by then. A launch whose game never starts leaves
// the name as it was, the previous game's words kept for support. While the launcher runs, each
// game's log is kept to its last part (see GameWatch).
class PendingLogName {
  public:
    PendingLogName() = default;
    PendingLogName(std::filesystem::path temporary, std::filesystem::path name)
        : temporary_(std::move(temporary)), name_(std::move(name)) {}
    PendingLogName(PendingLogName&& other) noexcept;
    PendingLogName& operator=(PendingLogName&& other) noexcept;
    PendingLogName(const PendingLogName&) = delete;
    PendingLogName& operator=(const PendingLogName&) = delete;
    // A file never given the name is removed.
    ~PendingLogName();

    // Renames the file over the name. Should that fail the file is removed: the game writes on to
    // it unseen, as to the null device, and nothing half made stays in the folder.
    void take_name();

  private:
    void remove();

    std::optional<std::filesystem::path> temporary_;  // nothing once named or removed
    std::filesystem::path name_;
};

struct GameErrorLog {
    UniqueFd game_end;    // for the game to write to: the file, or the null device without one
    UniqueFd ours;        // reads and trims the same file; empty without one
    PendingLogName name;  // given once the game has started
};

// Never fails: a launch goes on without its log when the folder or the file cannot be made (a
// read-only or full disk, no logs folder known), and the game then writes to the null device.
GameErrorLog open_game_error_log(const std::optional<std::filesystem::path>& logs_dir);

}  // namespace torva

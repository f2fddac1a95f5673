#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/event_sink.hpp"
#include "io/child_process.hpp"
#include "io/log_end.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// A running game's error log, kept to its last part while the game writes to it.
struct KeptLog {
    UniqueFd file;  // open for writing on the game's own log file
    LogBound bound{};
    std::chrono::milliseconds every{2000};  // how often its length is looked at
};

// Tells the page how many of the games this launcher started are still running, as the event
// "game-state" {"running": n}, sent when a game has passed its early-exit watch and again when it
// ends. The page uses it to stop competing with the game it launched.
//
// Games outlive the watch and may outlive the launcher; their exits are collected on reaper
// threads. Those threads reach the page only while the watch exists: once it is destroyed,
// an exit seen later is collected silently.
//
// While the watch exists it also keeps each running game's error log to its last part: a game
// that writes without end to its standard error would otherwise fill the player's disk. Only
// that log is bounded; every other file the game writes is the game's own business. Once the
// launcher is gone the log grows unwatched, as the game runs on by itself.
class GameWatch {
  public:
    explicit GameWatch(EventSink& events);
    ~GameWatch();
    GameWatch(const GameWatch&) = delete;
    GameWatch& operator=(const GameWatch&) = delete;

    // Counts a game that runs on and hands back what its reaper calls when it ends; its log, when
    // given, is kept to its bound until then.
    std::function<void(const ExitStatus&)> running(std::optional<KeptLog> log = std::nullopt);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace torva

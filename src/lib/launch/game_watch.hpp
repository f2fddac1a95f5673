#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "core/event_sink.hpp"
#include "io/child_process.hpp"

namespace torva {

// Tells the page how many of the games this launcher started are still running, as the event
// "game-state" {"running": n}, sent when a game has passed its early-exit watch and again when it
// ends. The page uses it to stop competing with the game it launched.
//
// Games outlive the watch and may outlive the launcher; their exits are collected on reaper
// threads. Those threads reach the page only while the watch exists: once it is destroyed,
// an exit seen later is collected silently.
class GameWatch {
  public:
    explicit GameWatch(EventSink& events);
    ~GameWatch();
    GameWatch(const GameWatch&) = delete;
    GameWatch& operator=(const GameWatch&) = delete;

    // Counts a game that runs on and hands back what its reaper calls when it ends.
    std::function<void(const ExitStatus&)> running();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace torva

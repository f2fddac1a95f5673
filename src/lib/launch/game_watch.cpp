#include "launch/game_watch.hpp"

#include <mutex>

namespace torva {

struct GameWatch::Shared {
    std::mutex mutex;
    EventSink* events = nullptr;  // null once the watch is gone
    int running = 0;

    // Under the lock, so two changes reach the page in the order they were counted.
    void change_locked(int delta) {
        running += delta;
        if (events != nullptr) events->emit("game-state", Json{{"running", running}});
    }
};

GameWatch::GameWatch(EventSink& events) : shared_(std::make_shared<Shared>()) {
    shared_->events = &events;
}

GameWatch::~GameWatch() {
    std::lock_guard lock(shared_->mutex);
    shared_->events = nullptr;
}

std::function<void(const ExitStatus&)> GameWatch::running() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->change_locked(+1);
    }
    return [shared = shared_](const ExitStatus&) {
        std::lock_guard lock(shared->mutex);
        shared->change_locked(-1);
    };
}

}  // namespace torva

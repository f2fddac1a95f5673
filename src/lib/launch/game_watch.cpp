#include "launch/game_watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace torva {

namespace {

// One running game's log keeper: looks at the log's length now and then until the game ends
// or the watch goes.
struct LogKeeper {
    bool game_ended = false;
    bool finished = false;
    std::thread thread;
};

}  // namespace

struct GameWatch::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    EventSink* events = nullptr;  // null once the watch is gone
    int running = 0;
    bool closing = false;
    std::list<LogKeeper> keepers;

    // Under the lock, so two changes reach the page in the order they were counted.
    void change_locked(int delta) {
        running += delta;
        if (events != nullptr) events->emit("game-state", Json{{"running", running}});
    }

    void keep(LogKeeper& keeper, KeptLog log) {
        std::unique_lock lock(mutex);
        while (!closing && !keeper.game_ended) {
            lock.unlock();
            // A log that cannot be trimmed grows as it would have anyway; the game is not
            // stopped for it.
            (void)keep_log_end(log.file.get(), log.bound);
            lock.lock();
            wake.wait_for(lock, log.every, [&] { return closing || keeper.game_ended; });
        }
        keeper.finished = true;
    }

    // Keepers whose game has ended are joined as the next game starts, so a long session does
    // not gather threads.
    void join_finished_locked(std::unique_lock<std::mutex>& lock) {
        std::list<LogKeeper> done;
        for (auto it = keepers.begin(); it != keepers.end();) {
            auto next = std::next(it);
            if (it->finished) done.splice(done.end(), keepers, it);
            it = next;
        }
        lock.unlock();
        for (auto& keeper : done) keeper.thread.join();
        lock.lock();
    }
};

GameWatch::GameWatch(EventSink& events) : shared_(std::make_shared<Shared>()) {
    shared_->events = &events;
}

GameWatch::~GameWatch() {
    std::list<LogKeeper> keepers;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->events = nullptr;
        shared_->closing = true;
        keepers.swap(shared_->keepers);
    }
    shared_->wake.notify_all();
    for (auto& keeper : keepers) keeper.thread.join();
}

std::function<void(const ExitStatus&)> GameWatch::running(std::optional<KeptLog> log) {
    LogKeeper* keeper = nullptr;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->join_finished_locked(lock);
        shared_->change_locked(+1);
        if (log && log->file.valid() && !shared_->closing) {
            keeper = &shared_->keepers.emplace_back();
            keeper->thread =
                std::thread([shared = shared_.get(), keeper, kept = std::move(*log)]() mutable {
                    shared->keep(*keeper, std::move(kept));
                });
        }
    }
    return [shared = shared_, keeper](const ExitStatus&) {
        std::lock_guard lock(shared->mutex);
        shared->change_locked(-1);
        // Once the watch is gone so are its keepers, each ended with it.
        if (keeper != nullptr && !shared->closing) keeper->game_ended = true;
        shared->wake.notify_all();
    };
}

}  // namespace torva

// The watch is counted up by launches on the worker pool and down by reaper threads, each game's
// own, while the page reads what it sends; and the window may go while reapers still run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "launch/game_watch.hpp"
#include "support/recording_ports.hpp"

namespace torva {
namespace {

std::vector<int> running_counts(test::RecordingSink& sink) {
    std::vector<int> counts;
    for (const auto& event : sink.events()) {
        EXPECT_EQ(event.name, "game-state");
        counts.push_back(event.payload.at("running").get<int>());
    }
    return counts;
}

TEST(GameWatch, games_started_and_ended_on_many_threads_at_once_are_sent_in_the_order_counted) {
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kGamesEach = 50;
    test::RecordingSink sink;
    GameWatch watch(sink);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    {
        std::vector<std::jthread> launchers;
        launchers.reserve(kThreads);
        for (std::size_t t = 0; t < kThreads; ++t) {
            launchers.emplace_back([&watch, started] {
                started.wait();
                std::vector<std::jthread> reapers;
                reapers.reserve(kGamesEach);
                for (std::size_t g = 0; g < kGamesEach; ++g) {
                    // Each game ends on a thread of its own, as its reaper would see it exit.
                    reapers.emplace_back([ended = watch.running()] { ended(ExitStatus{}); });
                }
            });
        }
        go.set_value();
    }
    const std::vector<int> counts = running_counts(sink);
    ASSERT_EQ(counts.size(), 2 * kThreads * kGamesEach);
    int before = 0;
    for (int count : counts) {
        ASSERT_EQ(std::abs(count - before), 1) << "a change reached the page out of order";
        before = count;
    }
    EXPECT_EQ(counts.back(), 0);
}

// Counts what arrives after the window said it is gone.
class ClosingSink final : public EventSink {
  public:
    void emit(std::string_view, const Json&) override {
        std::lock_guard lock(mutex_);
        if (closed_) ++late_;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    int late() {
        std::lock_guard lock(mutex_);
        return late_;
    }

  private:
    std::mutex mutex_;
    bool closed_ = false;
    int late_ = 0;
};

TEST(GameWatch, reapers_ending_while_the_watch_is_destroyed_send_nothing_after_it) {
    constexpr int kGames = 32;
    ClosingSink sink;
    std::optional<GameWatch> watch(std::in_place, sink);
    std::promise<void> go;
    std::shared_future<void> exited = go.get_future().share();
    std::vector<std::jthread> reapers;
    reapers.reserve(kGames);
    for (int g = 0; g < kGames; ++g) {
        reapers.emplace_back([ended = watch->running(), exited] {
            exited.wait();
            ended(ExitStatus{});
        });
    }
    go.set_value();
    watch.reset();
    sink.close();
    reapers.clear();
    EXPECT_EQ(sink.late(), 0);
}

}  // namespace
}  // namespace torva

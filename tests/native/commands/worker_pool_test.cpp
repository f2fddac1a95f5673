// The pool the task commands share: tasks are posted from whichever thread the page's call came
// in on, and a task that holds its worker for long (a download, a launch watch) must not keep the
// others waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/worker_pool.hpp"

namespace torva {
namespace {

using namespace std::chrono_literals;

// Only a hang guard: the tasks meet at once when the pool runs them side by side.
constexpr auto kMeetingBound = 20s;

// How many times to look, a millisecond apart, for a thread falling asleep: twenty seconds at
// most, which only guards against a hang.
constexpr int kLooks = 20'000;

// True while the thread `tid` of this process sleeps, waiting for something to happen.
bool is_asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses and may hold anything.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// A meeting of `expected` tasks: each waits until all have come, or until the bound passes.
class Meeting {
  public:
    explicit Meeting(int expected) : expected_(expected) {}

    // True when every task came.
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        all_came_.notify_all();
        return all_came_.wait_for(lock, kMeetingBound, [this] { return arrived_ == expected_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable all_came_;
    int arrived_ = 0;
    const int expected_;
};

TEST(WorkerPool, runs_as_many_tasks_at_once_as_it_has_threads_whoever_posts_them) {
    constexpr int kThreads = 3;
    WorkerPool pool(kThreads);
    Meeting meeting(kThreads);
    std::vector<std::promise<bool>> met(kThreads);
    {
        std::vector<std::jthread> posters;
        posters.reserve(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            posters.emplace_back([&pool, &meeting, &met, i] {
                pool.post([&meeting, &met, i] { met[i].set_value(meeting.arrive_and_wait()); });
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(met[i].get_future().get()) << "task " << i << " ran alone";
    }
}

TEST(WorkerPool, is_destroyed_only_once_the_task_it_runs_has_ended) {
    std::optional<WorkerPool> pool(std::in_place, 1);
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<bool> ended = false;
    pool->post([&started, held = release.get_future().share(), &ended] {
        started.set_value();
        held.wait();
        ended = true;
    });
    started.get_future().wait();
    // Lets the task go on only once this thread sleeps inside the pool's destructor, where it can
    // only be waiting for the task; a destructor that does not wait returns with the task held.
    std::atomic<bool> destroying = false;
    std::jthread releaser([&release, &destroying, tid = ::gettid()] {
        for (int i = 0; i < kLooks && !(destroying && is_asleep(tid)); ++i)
            std::this_thread::sleep_for(1ms);
        release.set_value();
    });
    destroying = true;
    pool.reset();
    EXPECT_TRUE(ended) << "the pool went away under a running task";
}

}  // namespace
}  // namespace torva

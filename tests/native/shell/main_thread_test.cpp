// Answers of task commands and native events come from worker threads and must reach the page
// only on the thread that runs the main loop: nothing else may touch GTK or WebKit. The test
// thread plays that thread: it holds the default main context, as the application does while it
// runs, and turns it.
#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/dispatcher.hpp"
#include "shell/main_thread.hpp"

namespace torva {
namespace {

struct Settled {
    Answer answer;
    std::thread::id thread;
};

// Turns the default main context until `done` holds; false when a generous bound passed first.
template <class Done>
bool turn_main_loop_until(Done done) {
    bool timed_out = false;
    const guint guard = g_timeout_add_seconds(
        30,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(guard);
    return done();
}

TEST(MainThread, a_task_answer_hops_to_the_thread_running_the_main_loop_while_it_runs) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    WorkerPool pool(2);
    std::promise<void> release;
    Dispatcher dispatcher({{"slow", CommandMode::task,
                            [held = release.get_future().share()](const JsonValue&) -> Answer {
                                held.wait();
                                return Json(7);
                            }}},
                          pool);
    std::optional<Settled> settled;  // touched only on this thread
    const auto outcome = dispatcher.dispatch("slow", Json::object(), [&settled](Answer answer) {
        run_on_main_thread([&settled, answer = std::move(answer)] {
            settled = Settled{answer, std::this_thread::get_id()};
        });
    });
    ASSERT_EQ(outcome, DispatchOutcome::task_started);
    // The worker answers while this thread is inside the loop, waiting.
    std::jthread releaser([&release] { release.set_value(); });
    ASSERT_TRUE(turn_main_loop_until([&settled] { return settled.has_value(); }));
    EXPECT_EQ(settled->thread, std::this_thread::get_id());
    EXPECT_EQ(settled->answer.value(), Json(7));
    g_main_context_release(g_main_context_default());
}

// Before the application runs its loop, and after it has left it, nobody holds the context; work
// sent then must wait for the loop rather than run on the worker that sent it.
TEST(MainThread, work_sent_while_no_loop_runs_waits_for_the_loop_instead_of_running_on_the_worker) {
    std::optional<std::thread::id> ran_on;
    std::mutex ran_mutex;  // only so a fault shows as a failed check, not as a race in the test
    std::jthread([&] {
        run_on_main_thread([&] {
            std::lock_guard lock(ran_mutex);
            ran_on = std::this_thread::get_id();
        });
    }).join();
    {
        std::lock_guard lock(ran_mutex);
        EXPECT_FALSE(ran_on.has_value()) << "the work ran on the thread that sent it";
    }
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    ASSERT_TRUE(turn_main_loop_until([&] {
        std::lock_guard lock(ran_mutex);
        return ran_on.has_value();
    }));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace torva

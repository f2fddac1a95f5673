/*
 * Checks how a command name leads to an answer: immediate commands settle on the calling thread
 * before dispatch returns, tasks settle on a worker of the pool, and a dispatcher declines names
 * it does not know. The first tests give a Dispatcher small handlers of their own, and the later
 * ones send the real command names through a Backend. The answer arrives through the responder
 * passed to dispatch, so what a responder captures by reference has to live until it has run.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/backend.hpp"
#include "commands/dispatcher.hpp"
#include "support/recording_ports.hpp"

namespace torva {
namespace {

using test::RecordingOpener;
using test::RecordingSink;

// The thread is noted inside the responder, which shows where the answer was delivered and not
// just where dispatch was called.
struct Settled {
    Answer answer;
    std::thread::id thread;
};

TEST(Dispatcher, answers_immediate_commands_on_the_calling_thread_before_returning) {
    // Declared before the dispatcher that is given it, so it is destroyed after it.
    WorkerPool pool(2);
    Dispatcher dispatcher(
        {{"now", CommandMode::immediate, [](const Json&) -> Answer { return Json(1); }}}, pool);
    // A plain optional without a lock will do, because the responder is expected to run on this
    // thread before dispatch returns.
    std::optional<Settled> settled;
    auto outcome = dispatcher.dispatch("now", Json::object(), [&](Answer a) {
        settled = Settled{std::move(a), std::this_thread::get_id()};
    });
    EXPECT_EQ(outcome, DispatchOutcome::answered);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->thread, std::this_thread::get_id());
    EXPECT_EQ(settled->answer.value(), Json(1));
}

TEST(Dispatcher, runs_task_commands_on_a_worker_and_answers_when_they_end) {
    WorkerPool pool(2);
    std::promise<void> release;
    // Shared because the handler captures the gate by copy, which a plain future does not allow.
    auto gate = release.get_future().share();
    Dispatcher dispatcher({{"slow", CommandMode::task,
                            [gate](const Json& args) -> Answer {
                                gate.wait();
                                return args.at("n");
                            }}},
                          pool);
    std::promise<Settled> settled;
    auto outcome = dispatcher.dispatch("slow", Json{{"n", 5}}, [&](Answer a) {
        settled.set_value({std::move(a), std::this_thread::get_id()});
    });
    EXPECT_EQ(outcome, DispatchOutcome::task_started);  // returned while the task is still held
    // Opened after dispatch has returned. A dispatcher that ran the handler on the calling thread
    // would block at the gate and never get here.
    release.set_value();
    Settled result = settled.get_future().get();
    EXPECT_NE(result.thread, std::this_thread::get_id());
    EXPECT_EQ(result.answer.value(), Json(5));
}

TEST(Dispatcher, declines_names_it_does_not_know_and_touches_no_responder) {
    WorkerPool pool(1);
    Dispatcher dispatcher(
        {{"known", CommandMode::immediate, [](const Json&) -> Answer { return Json(); }}}, pool);
    bool responded = false;
    // Names are matched exactly: another case, a trailing space and the empty name are all
    // declined, although "known" exists.
    for (const char* name : {"auth_logout", "Known", "known ", ""}) {
        EXPECT_EQ(
            dispatcher.dispatch(name, Json::object(), [&](const Answer&) { responded = true; }),
            DispatchOutcome::not_handled);
    }
    EXPECT_FALSE(responded);
    EXPECT_EQ(Dispatcher::not_found_text("auth_logout"), "Command auth_logout not found");
}

TEST(Dispatcher, a_throwing_handler_still_settles_the_call) {
    WorkerPool pool(1);
    Dispatcher dispatcher({{"bad", CommandMode::immediate,
                            [](const Json&) -> Answer { throw std::runtime_error("boom"); }}},
                          pool);
    // Stays empty if the exception is swallowed without an answer, which would leave a page
    // waiting for ever.
    std::optional<Answer> answer;
    (void)dispatcher.dispatch("bad", Json::object(), [&](Answer a) { answer = std::move(a); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error(), "internal error: boom");
}

// GoogleTest builds the fixture anew for each test, so a slot poisoned in one test does not reach
// the next.
class BackendCommands : public ::testing::Test {
  protected:
    // Waits on a promise, so it serves both modes: an immediate command has settled it before
    // get() is called, and a task settles it later from its worker. A command that never answered
    // would hang here.
    Answer call(const std::string& name, const Json& args = Json::object()) {
        std::promise<Answer> settled;
        (void)backend.dispatch(name, args, [&](Answer a) { settled.set_value(std::move(a)); });
        return settled.get_future().get();
    }

    // The sink and the opener come before the backend that is built with them. Members are
    // destroyed in reverse order, so the backend goes first.
    RecordingSink sink;
    RecordingOpener opener;
    Backend backend{Settings::from_build(), sink, opener};
};

TEST_F(BackendCommands, route_the_four_immediate_commands_and_unknown_names_at_once) {
    // The unknown auth_logout belongs in this list: the backend reports it as answered, where a
    // bare Dispatcher returns not_handled.
    for (const char* name : {"current_platform_cmd", "auth_status", "auth_session_token",
                             "cancel_install", "auth_logout"}) {
        bool answered_inline = false;
        auto outcome = backend.dispatch(name, Json{{"extra", true}},
                                        [&](const Answer&) { answered_inline = true; });
        EXPECT_EQ(outcome, DispatchOutcome::answered) << name;
        EXPECT_TRUE(answered_inline) << name;
    }
    EXPECT_EQ(call("current_platform_cmd").value(), Json("mac"));
    EXPECT_EQ(call("auth_status").value(), Json(nullptr));
    EXPECT_EQ(call("auth_session_token").value(), Json(nullptr));
    EXPECT_EQ(call("cancel_install").value(), Json(nullptr)) << "nothing to stop is no failure";
}

TEST_F(BackendCommands, start_the_nine_others_as_tasks) {
    for (const char* name :
         {"read_install_state", "download_and_install", "update_download_size", "verify_install",
          "uninstall_game", "open_install_folder", "open_logs", "auth_login", "launch_game"}) {
        std::promise<void> done;
        auto outcome =
            backend.dispatch(name, Json::object(), [&](const Answer&) { done.set_value(); });
        EXPECT_EQ(outcome, DispatchOutcome::task_started) << name;
        // The responder refers to this pass's promise, so the pass must not end before the task
        // has answered.
        done.get_future().wait();
    }
}

TEST_F(BackendCommands, reject_undecodable_arguments_before_the_handler_runs) {
    // The record is not empty but lacks the manifest, and the rejection names the missing key.
    EXPECT_EQ(call("download_and_install", Json{{"manifestUrl", "x"}}).error(),
              "invalid args `manifest` for command `download_and_install`: "
              "command download_and_install missing required key manifest");
    EXPECT_EQ(call("update_download_size", Json{{"manifest", 5}})
                  .error()
                  .rfind("invalid args `manifest` for command `update_download_size`: ", 0),
              0U);
    // The username is fine and the password is a number, so the error must name the second
    // argument.
    EXPECT_EQ(call("auth_login", Json{{"username", "a"}, {"password", 5}}).error(),
              "invalid args `password` for command `auth_login`: invalid type: integer `5`, "
              "expected a string");
    EXPECT_EQ(call("auth_logout").error(), "Command auth_logout not found");
}

TEST_F(BackendCommands, answer_null_sessions_when_the_slot_is_poisoned) {
    backend.session().poison_for_testing();
    EXPECT_EQ(call("auth_status").value(), Json(nullptr));
    EXPECT_EQ(call("auth_session_token").value(), Json(nullptr));
}

}  // namespace
}  // namespace torva

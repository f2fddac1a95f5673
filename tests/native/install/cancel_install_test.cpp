// A paused install: the player's cancel stops it within moments wherever it is (receiving,
// stalled, waiting to retry, unpacking), keeps what it had, and the next install goes on from it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/backend.hpp"
#include "commands/command_table.hpp"
#include "install/download_and_install.hpp"
#include "install/installed/install_lock.hpp"
#include "support/fake_program.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::ServedBuild;
using test::TestApp;

// A cancel is answered within a tenth of a second or so; the bound is a hundred times that and
// only guards against a cancel that is never heard: a stall here never ends by itself, the wait
// to retry lasts 30 s and the held unpacker a minute.
constexpr auto kAnswerBound = std::chrono::seconds(10);
const std::string kUnpacker = std::string(TORVA_BIN_DIR) + "/ditto";

// An install on a thread of its own, and the time from the cancel to its answer.
struct RunningInstall {
    RunningInstall(TestApp& app, const Manifest& manifest, const InstallOptions& options)
        : result(std::async(std::launch::async, [&app, manifest, options] {
              return download_and_install(app.context, manifest, "u", options);
          })) {}

    // Cancels, and answers how long the install took to stop.
    Clock::duration cancel(CancelSignal& signal) {
        const auto asked = Clock::now();
        signal.raise();
        answer = result.get();
        return Clock::now() - asked;
    }

    std::future<Outcome<InstallState>> result;
    std::optional<Outcome<InstallState>> answer;
};

InstallOptions with(const CancelSignal& signal) {
    InstallOptions options;
    options.cancel = &signal;
    options.retry.unit = std::chrono::milliseconds(1000);
    return options;
}

std::uint64_t kept_bytes(const TestApp& app) {
    std::error_code ignored;
    return fs::file_size(app.app_data() / "cache/downloads/torva_0.3.1_mac.zip", ignored);
}

template <class Check>
bool eventually(Check done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class CancelInstall : public ::testing::Test {
  protected:
    test::TempDir work;
    test::ScopedEnv search_path{"PATH", test::path_with(TORVA_BIN_DIR)};
    CancelSignal signal;
};

TEST_F(CancelInstall, a_stalled_or_waiting_download_stops_at_once_and_keeps_its_bytes) {
    struct Case {
        std::string name;
        std::vector<test::Fault> script;
    };
    constexpr std::size_t kCut = 300000;
    const std::vector<Case> cases = {
        {"stalled mid-body", {{.cut_after = kCut, .hold_at_cut = true}}},
        {"waiting to retry", {{.cut_after = kCut}, {.status = 503, .retry_after = "30"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signal.clear();
        TestApp app;
        ServedBuild build(
            test::make_zip(work.path(), {{"Torva.app/Contents/MacOS/Torva", "#!/bin/sh\n"},
                                         {"Torva.app/data", test::random_bytes(1 << 20)}}),
            "0.3.1");
        build.server.script(c.script);
        RunningInstall running(app, build.manifest, with(signal));
        const std::size_t last = c.script.size() - 1;
        ASSERT_TRUE(eventually([&] { return build.server.requests().size() == c.script.size(); }));
        // Into the stall: every byte sent is in the archive and nothing more is coming. Into the
        // wait: the busy answer has been read to its end, and waiting is all that is left.
        if (c.script[last].hold_at_cut) {
            ASSERT_TRUE(build.server.wait_until_held());
        } else {
            ASSERT_TRUE(build.server.wait_until_closed(last));
        }
        ASSERT_TRUE(eventually([&] { return kept_bytes(app) == kCut; }));
        EXPECT_LT(running.cancel(signal), kAnswerBound);
        ASSERT_FALSE(running.answer->ok());
        EXPECT_EQ(running.answer->error().display(), "install: cancelled");
        build.server.release();

        // The next install asks for just the rest.
        const std::uint64_t kept = kept_bytes(app);
        EXPECT_GT(kept, 0U);
        build.server.script({});
        signal.clear();
        auto resumed = download_and_install(app.context, build.manifest, "u", with(signal));
        ASSERT_TRUE(resumed.ok()) << resumed.error().display();
        EXPECT_EQ(build.server.requests().back().range, "bytes=" + std::to_string(kept) + "-");
    }
}

// Stops while bytes are flowing: the page's pause comes from the progress it draws.
class PauseAtProgress final : public EventSink {
  public:
    PauseAtProgress(CancelSignal& signal, std::uint64_t at) : signal_(signal), at_(at) {}
    void emit(std::string_view, const Json& payload) override {
        if (payload["phase"] == "download" && payload["bytes"].get<std::uint64_t>() >= at_ &&
            !raised_at) {
            raised_at = Clock::now();
            signal_.raise();
        }
    }
    std::optional<Clock::time_point> raised_at;

  private:
    CancelSignal& signal_;
    std::uint64_t at_;
};

TEST_F(CancelInstall, a_flowing_download_stops_within_moments_and_the_next_asks_for_the_rest) {
    TestApp app;
    PauseAtProgress pause(signal, 8 << 20);
    AppContext context(Settings::from_build(), pause, app.opener);
    ServedBuild build(
        test::make_zip(work.path(),
                       {{"Torva.app/Contents/MacOS/Torva", "#!/bin/sh\n"},
                        {"Torva.app/data", test::random_bytes(std::size_t{64} << 20)}},
                       test::Compression::stored),
        "0.3.1");
    auto answer = download_and_install(context, build.manifest, "u", with(signal));
    const auto stopped = Clock::now();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().display(), "install: cancelled");
    ASSERT_TRUE(pause.raised_at);
    EXPECT_LT(stopped - *pause.raised_at, kAnswerBound);
    const std::uint64_t kept = kept_bytes(app);
    EXPECT_GE(kept, std::uint64_t{8} << 20);
    EXPECT_LT(kept, build.zip.size());

    signal.clear();
    auto resumed = download_and_install(context, build.manifest, "u", with(signal));
    ASSERT_TRUE(resumed.ok()) << resumed.error().display();
    EXPECT_EQ(build.server.requests().back().range, "bytes=" + std::to_string(kept) + "-");
}

TEST_F(CancelInstall, a_paused_unpacking_keeps_the_old_build_and_the_whole_archive) {
    TestApp app;
    ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
    ASSERT_TRUE(download_and_install(app.context, first.manifest, "u").ok());
    ServedBuild second(
        test::make_zip(work.path(), {{"Torva.app/Contents/MacOS/Torva", "#!/bin/sh\n"},
                                     {"Torva.app/Contents/data", std::string(1 << 20, 'z')}}),
        "0.3.1", "second");
    const fs::path staging = app.versions() / ".staging";
    {
        // The unpacker is still running when the pause comes, having unpacked it all.
        test::HeldUnpacker unpacker(kUnpacker);
        RunningInstall running(app, second.manifest, with(signal));
        ASSERT_TRUE(eventually([&] { return unpacker.has_unpacked(); }))
            << "the unpacker never ran";
        EXPECT_LT(running.cancel(signal), kAnswerBound);
        ASSERT_FALSE(running.answer->ok());
        EXPECT_EQ(running.answer->error().display(), "install: cancelled");
    }

    auto state = read_install_state(app.context);
    ASSERT_TRUE(state.ok() && state->has_value());
    EXPECT_EQ((*state)->installed_build_id, "first");
    EXPECT_TRUE(fs::exists((*state)->install_path / "Torva.app/Contents/MacOS/Torva"));
    EXPECT_EQ(kept_bytes(app), second.zip.size()) << "the whole archive waits for the next install";
    EXPECT_TRUE(fs::is_empty(staging));

    signal.clear();
    auto resumed = download_and_install(app.context, second.manifest, "u", with(signal));
    ASSERT_TRUE(resumed.ok()) << resumed.error().display();
    EXPECT_EQ(second.server.requests().size(), 1U) << "nothing was downloaded again";
}

// As the page does it: the pause is answered on the caller's thread while the install holds a
// worker of the pool.
TEST_F(CancelInstall, the_cancel_command_stops_the_install_command_running_on_a_worker) {
    TestApp app;
    std::promise<Answer> installed;  // outlives the backend, whose worker settles it
    Backend backend(Settings::from_build(), app.sink, app.opener);
    ServedBuild build(
        test::make_zip(work.path(), {{"Torva.app/Contents/MacOS/Torva", "#!/bin/sh\n"},
                                     {"Torva.app/data", test::random_bytes(1 << 20)}}),
        "0.3.1");
    build.server.script({{.cut_after = 300000, .hold_at_cut = true}});
    EXPECT_EQ(
        backend.dispatch("download_and_install", Json::parse(test::install_args(build.manifest)),
                         [&](Answer a) { installed.set_value(std::move(a)); }),
        DispatchOutcome::task_started);
    ASSERT_TRUE(build.server.wait_until_held());
    std::optional<Answer> cancelled;
    EXPECT_EQ(backend.dispatch("cancel_install", Json::object(),
                               [&](Answer a) { cancelled = std::move(a); }),
              DispatchOutcome::answered);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->value(), Json(nullptr));
    auto answer = installed.get_future();
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_EQ(answer.get().error(), "install: cancelled");
    build.server.release();
    EXPECT_GT(kept_bytes(app), 0U) << "the paused download lost its bytes";
}

TEST_F(CancelInstall, a_cancel_with_nothing_running_does_not_stop_the_next_install) {
    TestApp app;
    Backend backend(Settings::from_build(), app.sink, app.opener);
    ServedBuild build(test::make_game_zip(work.path()), "0.3.1");
    std::promise<Answer> cancelled;
    backend.dispatch("cancel_install", Json::object(),
                     [&](const Answer& a) { cancelled.set_value(a); });
    EXPECT_EQ(cancelled.get_future().get().value(), Json(nullptr));
    std::promise<Answer> installed;
    backend.dispatch("download_and_install", Json::parse(test::install_args(build.manifest)),
                     [&](const Answer& a) { installed.set_value(a); });
    auto answer = installed.get_future().get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value()["installedVersion"], "0.3.1");
}

// A second click while an install runs is refused by the lock that install holds; the pause the
// player asked of the running install must still be standing for it to hear. The lock is held
// here as another launcher holds it, so nothing decides the outcome but the order of the calls.
TEST_F(CancelInstall, an_install_refused_by_the_lock_leaves_the_pause_of_the_running_one) {
    TestApp app;
    SessionSlot session;
    GameWatch games(app.sink);
    auto table = make_command_table(app.context, session, games, signal);
    auto run = [&table](const std::string& name, JsonValue args) {
        for (auto& command : table)
            if (command.name == name) return command.handler(args);
        return Answer(err(Rejection("no command " + name)));
    };
    ServedBuild build(test::make_game_zip(work.path()), "0.3.1");
    std::optional<Outcome<FileLock>> held(lock_installation(app.context));
    ASSERT_TRUE(held->ok()) << held->error().display();

    EXPECT_EQ(run("cancel_install", Json::object()).value(), Json(nullptr));
    auto refused = run("download_and_install", Json::parse(test::install_args(build.manifest)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "install: another install is running");
    EXPECT_TRUE(signal.raised()) << "the refused call forgot the running install's pause";

    // Once the lock is free the next install takes it, and the pause was not for that one.
    held.reset();
    auto installed = run("download_and_install", Json::parse(test::install_args(build.manifest)));
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(installed.value()["installedVersion"], "0.3.1");
    EXPECT_FALSE(signal.raised());
}

}  // namespace
}  // namespace torva

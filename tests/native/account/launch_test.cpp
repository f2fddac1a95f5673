/*
 * Launches real child processes against a loopback account service and checks what the game
 * receives, what the launcher reports and which game-state events the page gets. The fixture
 * installs a shell script or the compiled report game, records it as the installed build, and puts
 * a session in the slot; launch_game then needs both to succeed. The report game writes its
 * arguments and environment to a file, which the tests poll because the game runs on its own. A
 * final test without the fixture covers ticket requests that fail.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <ostream>
#include <thread>

#include "account/launch_game.hpp"
#include "account/launch_ticket.hpp"
#include "install/install_state.hpp"
#include "io/child_process.hpp"
#include "support/fixed_reply_service.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ScopedEnv;
using test::TestApp;
using test::Transport;
using test::write_file;

const std::string kReportGame = std::string(TORVA_BIN_DIR) + "/torva-report-game";

// An account service whose ticket endpoint answers with a fixed status and body.
struct TicketService : test::FixedReplyService {
    // The default body carries a field besides the ticket, so each successful launch also shows
    // that an extra field does no harm.
    explicit TicketService(int status = 200, std::string body = R"({"ticket":"t-123","extra":1})")
        : FixedReplyService("/auth/ticket", status, std::move(body)) {}
};

// Polls for up to 400 × 25 ms, about ten seconds, then checks once more so a change during the
// last sleep still counts.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 400; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return condition();
}

// Signal 0 delivers nothing and only checks that the process can be signalled. A zombie still
// passes, so false for a child means it was reaped, not merely that it ended.
bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

enum class Watch { pidfd, without_pidfd };

void PrintTo(Watch watch, std::ostream* out) {
    *out << (watch == Watch::pidfd ? "pidfd" : "without_pidfd");
}

// Every case runs twice: with the game watched through a process descriptor, and without one as
// where the system has none, where an early crash must still read as one.
class Launch : public ::testing::TestWithParam<Watch> {
  protected:
    // Runs after the members below are built, and pidfds_off, declared first, is destroyed last,
    // so the setting outlasts games and app.
    Launch() {
        if (GetParam() == Watch::without_pidfd) pidfds_off.emplace();
    }

    // Installs a game (a script body, or the compiled report game) and records it.
    void install_game(const std::string& script,
                      std::optional<ServerInfo> server = ServerInfo{"S", "10.0.0.5", 7777}) {
        // An empty script selects the report game. That copy fails if the binary already exists,
        // so a test can install it only once, whereas scripts may be installed repeatedly.
        const fs::path folder = app.versions() / "0.3.1";
        const fs::path binary = folder / "Torva.app/Contents/MacOS/Torva";
        if (script.empty()) {
            fs::create_directories(binary.parent_path());
            fs::copy_file(kReportGame, binary);
        } else {
            write_file(binary, "#!/bin/sh\n" + script + "\n");
            fs::permissions(binary, fs::perms(0755));
        }
        InstallState state{
            "dev",  "u",         "0.3.1",           "b1",         std::chrono::system_clock::now(),
            folder, "Torva.app", std::move(server), std::nullopt, std::nullopt};
        ASSERT_TRUE(write_install_state(app.context, state).ok());
    }
    void log_in() { *slot.lock().value() = AuthSession{"sess-1", "Alice"}; }
    Status launch() { return launch_game(app.context, slot, games); }
    std::vector<Json> game_states() {
        std::vector<Json> states;
        for (const auto& event : app.sink.events())
            if (event.name == "game-state") states.push_back(event.payload);
        return states;
    }
    std::string report() const { return test::read_file(report_file); }

    // Order matters from here on: app is built from the service's settings, games keeps to app's
    // event sink, and report_env needs the path made from scratch.
    std::optional<ChildProcess::PidfdsOffForTesting> pidfds_off;
    TicketService service;
    TestApp app{service.settings()};
    SessionSlot slot;
    GameWatch games{app.context.events};
    test::TempDir scratch;
    fs::path report_file = scratch / "report";
    ScopedEnv report_env{"REPORT_FILE", report_file.string()};
    ScopedEnv marker{"REPORT_MARKER", "kept"};
    ScopedEnv mode{"REPORT_MODE", "exit0"};  // the report game leaves once it has written
};

TEST_P(Launch, checks_the_install_before_the_session_and_sends_nothing_without_one) {
    EXPECT_EQ(launch().error().display(), "launch: not installed");
    install_game("exit 0");
    EXPECT_EQ(launch().error().display(), "auth: login_required");
    EXPECT_TRUE(service.server.requests().empty());
    // The build is installed by now, so the launch gets as far as the session, where a poisoned
    // slot gives its own error instead of login_required.
    slot.poison_for_testing();
    EXPECT_EQ(launch().error().display(), "auth: auth state poisoned");
}

TEST_P(Launch, passes_the_ticket_in_both_variables_and_the_server_as_its_argument) {
    install_game("");
    log_in();
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(report_file); }));
    // REPORT_MARKER comes from the fixture's own environment, so its line shows that the game
    // inherits the launcher's variables besides the two ticket ones.
    EXPECT_EQ(report(),
              "arg=10.0.0.5:7777\nTorva_AUTH_TOKEN=t-123\nQVZ_AUTH_TOKEN=t-123\nREPORT_MARKER="
              "kept\ncwd=/\nsid=own\n");
    auto requests = service.server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sess-1");
    EXPECT_EQ(requests[0].body, "");
}

TEST_P(Launch, gives_no_argument_without_a_server_host) {
    install_game("", ServerInfo{"S", "", 7777});
    log_in();
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(report_file); }));
    // The report starts directly with the token line, where the previous test has an arg= line
    // first.
    EXPECT_EQ(report().rfind("Torva_AUTH_TOKEN=t-123\n", 0), 0U) << report();
}

TEST_P(Launch, reports_an_early_exit_with_its_status_and_error_output) {
    // A clean exit counts as success. Bytes that are not UTF-8 leave the error text empty, and a
    // game killed by a signal has no exit code, hence None.
    const std::pair<std::string, std::string> cases[] = {
        {"exit 0", ""},
        {"echo 'cannot open display' >&2; exit 3",
         "launch: exited early (status=Some(3)): cannot open display"},
        {"printf '\\377\\376 bad' >&2; exit 1", "launch: exited early (status=Some(1)): "},
        {"echo dying >&2; kill -9 $$", "launch: exited early (status=None): dying"},
    };
    log_in();
    for (const auto& [script, error] : cases) {
        install_game(script);
        auto result = launch();
        EXPECT_EQ(result.ok() ? std::string() : result.error().display(), error) << script;
    }
    // None of them ran on, so the page never heard of a running game.
    EXPECT_TRUE(game_states().empty());
}

TEST_P(Launch, a_game_alive_after_the_watch_runs_on_and_is_reaped_when_it_exits) {
    // exec keeps the shell's process id, so the id written to the file is that of sleep, and the
    // SIGTERM below reaches it directly.
    install_game("echo $$ > '" + report_file.string() + "'; exec sleep 3");
    log_in();
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(report_file) && !report().empty(); }));
    pid_t pid = std::stoi(report());
    EXPECT_TRUE(process_exists(pid));
    EXPECT_EQ(game_states(), (std::vector<Json>{Json{{"running", 1}}}));
    ::kill(pid, SIGTERM);
    // Reaped by the launcher: no zombie remains under that id, and the page hears it ended.
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
    // Waited for separately, since the process id can vanish before the event arrives.
    EXPECT_TRUE(eventually([&] { return game_states().size() == 2; }));
    EXPECT_EQ(game_states(), (std::vector<Json>{Json{{"running", 1}}, Json{{"running", 0}}}));
}

TEST_P(Launch, counts_every_game_still_running_and_stays_silent_once_the_watch_is_gone) {
    install_game("exec sleep 3");
    log_in();
    // A short watch, so the three games overlap.
    const LaunchOptions quick{{}, 200ms};
    ASSERT_TRUE(launch_game(app.context, slot, games, quick).ok());
    ASSERT_TRUE(launch_game(app.context, slot, games, quick).ok());
    EXPECT_EQ(game_states(), (std::vector<Json>{Json{{"running", 1}}, Json{{"running", 2}}}));
    {
        // A watch whose games outlive it: their reapers must not reach it when they end.
        test::RecordingSink sink;
        // Declared after the sink it reports to, so it is destroyed first.
        GameWatch gone(sink);
        ASSERT_TRUE(launch_game(app.context, slot, gone, quick).ok());
    }
    // Four events: 1 and 2 from the launches, then 1 and 0 as those two games end. The third game
    // belongs to the other watch and is not counted here.
    EXPECT_TRUE(eventually([&] { return game_states().size() == 4; }));
    EXPECT_EQ(game_states().back(), (Json{{"running", 0}}));
    // The third game ends soon after; its reaper finds no watch and sends nothing.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(game_states().size(), 4U);
}

TEST_P(Launch, a_game_that_floods_its_error_stream_after_the_watch_keeps_running) {
    const fs::path done = scratch / "done";
    // The two-second sleep puts the flood after the watch. Eight MiB is far more than a pipe
    // buffers by default, so with an open pipe nobody reads, head would block and the done file
    // would never appear.
    install_game("sleep 2; head -c 8388608 /dev/zero >&2; touch '" + done.string() + "'; sleep 1");
    log_in();
    ASSERT_TRUE(launch().ok());
    EXPECT_TRUE(eventually([&] { return fs::exists(done); }));
}

INSTANTIATE_TEST_SUITE_P(Both, Launch, ::testing::Values(Watch::pidfd, Watch::without_pidfd),
                         [](const auto& tested) {
                             return tested.param == Watch::pidfd ? "pidfd" : "without_pidfd";
                         });

TEST(LaunchTicket, a_refused_or_unreadable_ticket_fails_and_keeps_the_session) {
    // The body is {} in each case, so the 200 reply fails only for its missing ticket field.
    // Errors are compared by their beginning, which leaves room for further detail after it.
    const std::pair<int, std::string> cases[] = {
        {401, "auth: invalid_session"},
        {200, "http: error decoding response body: missing field `ticket`"},
        {503, "http: HTTP status server error (503 Service Unavailable)"},
    };
    for (const auto& [status, error] : cases) {
        TicketService service(status, "{}");
        TestApp app(service.settings());
        SessionSlot slot;
        const AuthSession session{"sess-1", "Alice"};
        *slot.lock().value() = session;
        auto ticket = request_launch_ticket(app.context, session);
        ASSERT_FALSE(ticket.ok());
        EXPECT_EQ(ticket.error().display().rfind(error, 0), 0U) << ticket.error().display();
        // Even after a 401 the slot still names Alice: a refused ticket does not log the player
        // out.
        EXPECT_EQ(auth_status(slot), "Alice");
    }
}

}  // namespace
}  // namespace torva

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "account/launch_ticket.hpp"
#include "install/installed/install_state.hpp"
#include "io/child_process.hpp"
#include "launch/launch_game.hpp"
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
    explicit TicketService(int status = 200, std::string body = R"({"ticket":"t-123","extra":1})")
        : FixedReplyService("/auth/ticket", status, std::move(body)) {}
};

// Polls until `condition` holds; the ten seconds are only a guard against a hang.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 400; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return condition();
}

bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// A watch long enough for a game that ends at once to be seen ending within it, however loaded
// the machine: the watch ends as soon as the game does, so the minute only guards against a hang.
const LaunchOptions kPatient{{}, 60s};
// A short watch, for games that run until the test ends them.
const LaunchOptions kQuick{{}, 200ms};

// Shell lines that wait until `file` exists, looking every twentieth of a second; after a
// minute, which only guards against a hang, the script fails instead.
std::string wait_for_file(const fs::path& file) {
    return "i=0; while [ ! -e '" + file.string() +
           "' ]; do [ $i -lt 1200 ] || exit 1; sleep 0.05; i=$((i + 1)); done; ";
}

// The ids a file lists, one a line.
std::vector<pid_t> pids_in(const fs::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

fs::path game_stderr(pid_t game) {
    return fs::path("/proc") / std::to_string(game) / "fd/2";
}

// The processes outside the game's session (which everything the game starts shares) holding
// what the game writes its errors to, but the launcher itself, which holds the log to keep it
// short while it runs: a launcher process left beside the game would be one.
// Processes come and go while they are listed: whatever cannot be read is passed over.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code code;
    for (fs::directory_iterator it(folder, code); !code && it != fs::directory_iterator();
         it.increment(code))
        entries.push_back(it->path());
    return entries;
}

std::vector<pid_t> error_stream_holders_beside(pid_t game) {
    const fs::path stream = fs::read_symlink(game_stderr(game));
    std::vector<pid_t> holders;
    for (const auto& process : entries_of("/proc")) {
        const std::string name = process.filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stoi(name));
        if (::getsid(pid) == game || pid == ::getpid()) continue;
        for (const auto& fd : entries_of(process / "fd")) {
            std::error_code unreadable;
            if (fs::read_symlink(fd, unreadable) == stream && !unreadable) holders.push_back(pid);
        }
    }
    return holders;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : entries_of(folder)) names.push_back(entry.filename());
    std::sort(names.begin(), names.end());
    return names;
}

enum class Watch { pidfd, without_pidfd };

void PrintTo(Watch watch, std::ostream* out) {
    *out << (watch == Watch::pidfd ? "pidfd" : "without_pidfd");
}

// Every case runs twice: with the game watched through a process descriptor, and without one as
// where the system has none, where an early crash must still read as one.
class Launch : public ::testing::TestWithParam<Watch> {
  protected:
    Launch() {
        if (GetParam() == Watch::without_pidfd) pidfds_off.emplace();
    }

    // Installs a game (a script body, or the compiled report game) and records it.
    void install_game(const std::string& script,
                      std::optional<ServerInfo> server = ServerInfo{"S", "10.0.0.5", 7777}) {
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
    // Records a build as the record's own words say, whatever they are.
    void record(const fs::path& folder, const std::string& executable,
                std::optional<ServerInfo> server = ServerInfo{"S", "10.0.0.5", 7777}) {
        InstallState state{
            "dev",  "u",        "0.3.1",           "b1",         std::chrono::system_clock::now(),
            folder, executable, std::move(server), std::nullopt, std::nullopt};
        ASSERT_TRUE(write_install_state(app.context, state).ok());
    }
    // The report game, copied to `path`.
    static void place_report_game(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::copy_file(kReportGame, path, fs::copy_options::overwrite_existing);
    }
    void log_in() { *slot.lock().value() = AuthSession{"sess-1", "Alice"}; }
    Status launch(const LaunchOptions& options = {}) {
        return launch_game(app.context, slot, games, options);
    }
    std::vector<Json> game_states() {
        std::vector<Json> states;
        for (const auto& event : app.sink.events())
            if (event.name == "game-state") states.push_back(event.payload);
        return states;
    }
    std::string report() const { return test::read_file(report_file); }
    fs::path logs() const { return *app.context.folders.logs_dir(); }
    fs::path error_log() const { return logs() / "game-errors.log"; }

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
    slot.poison_for_testing();
    EXPECT_EQ(launch().error().display(), "auth: auth state poisoned");
}

TEST_P(Launch, passes_the_ticket_in_both_variables_and_the_server_as_its_argument) {
    install_game("");
    log_in();
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(report_file); }));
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
    EXPECT_EQ(report().rfind("Torva_AUTH_TOKEN=t-123\n", 0), 0U) << report();
}

TEST_P(Launch, reports_an_early_exit_with_its_status_and_error_output_and_logs_that_output) {
    struct Case {
        std::string script;
        std::string error;
        std::string logged;
    };
    const fs::path let_go = scratch / "let-go";
    const Case cases[] = {
        {"exit 0", "", ""},
        {"echo 'cannot open display' >&2; exit 3",
         "launch: exited early (status=Some(3)): cannot open display", "cannot open display\n"},
        {"printf '\\377\\376 bad' >&2; exit 1",
         "launch: exited early (status=Some(1)): ", "\377\376 bad"},
        {"echo dying >&2; kill -9 $$", "launch: exited early (status=None): dying", "dying\n"},
        // What it started still holds the stream, until the cases are over, and is not waited for.
        {"(" + wait_for_file(let_go) + ") & echo 'lost the server' >&2; exit 2",
         "launch: exited early (status=Some(2)): lost the server", "lost the server\n"},
    };
    log_in();
    for (const auto& c : cases) {
        install_game(c.script);
        auto result = launch(kPatient);
        EXPECT_EQ(result.ok() ? std::string() : result.error().display(), c.error) << c.script;
        EXPECT_EQ(test::read_file(error_log()), c.logged) << c.script;
        EXPECT_EQ(fs::status(error_log()).permissions(), fs::perms(0600)) << c.script;
    }
    // None of them ran on, so the page never heard of a running game.
    EXPECT_TRUE(game_states().empty());
    write_file(let_go, "");
}

TEST_P(Launch, a_game_alive_after_the_watch_runs_on_and_is_reaped_when_it_exits) {
    // It runs until the test ends it; the minute only guards against a hang.
    install_game("echo $$ > '" + report_file.string() + "'; exec sleep 60");
    log_in();
    ASSERT_TRUE(launch(kQuick).ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(report_file) && !report().empty(); }));
    pid_t pid = std::stoi(report());
    EXPECT_TRUE(process_exists(pid));
    EXPECT_EQ(game_states(), (std::vector<Json>{Json{{"running", 1}}}));
    ::kill(pid, SIGTERM);
    // Reaped by the launcher: no zombie remains under that id, and the page hears it ended.
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
    EXPECT_TRUE(eventually([&] { return game_states().size() == 2; }));
    EXPECT_EQ(game_states(), (std::vector<Json>{Json{{"running", 1}}, Json{{"running", 0}}}));
}

TEST_P(Launch, counts_every_game_still_running_and_stays_silent_once_the_watch_is_gone) {
    // Each game runs until the test ends it (the minute only guards against a hang), so the three
    // run together; each says who it is before the next starts, so the list is in launch order.
    const fs::path pids = scratch / "pids";
    install_game("echo $$ >> '" + pids.string() + "'; exec sleep 60");
    log_in();
    ASSERT_TRUE(launch(kQuick).ok());
    ASSERT_TRUE(eventually([&] { return pids_in(pids).size() == 1; }));
    ASSERT_TRUE(launch(kQuick).ok());
    ASSERT_TRUE(eventually([&] { return pids_in(pids).size() == 2; }));
    EXPECT_EQ(game_states(), (std::vector<Json>{Json{{"running", 1}}, Json{{"running", 2}}}));
    {
        // A watch whose games outlive it: their reapers must not reach it when they end.
        test::RecordingSink sink;
        GameWatch gone(sink);
        ASSERT_TRUE(launch_game(app.context, slot, gone, kQuick).ok());
    }
    ASSERT_TRUE(eventually([&] { return pids_in(pids).size() == 3; }));
    const std::vector<pid_t> started = pids_in(pids);

    // The third game ends first; once it is reaped, its reaper has found no watch to tell.
    ::kill(started[2], SIGTERM);
    EXPECT_TRUE(eventually([&] { return !process_exists(started[2]); }));
    ::kill(started[0], SIGTERM);
    ::kill(started[1], SIGTERM);
    EXPECT_TRUE(eventually([&] { return game_states().size() == 4; }));
    EXPECT_EQ(game_states(), (std::vector<Json>{Json{{"running", 1}}, Json{{"running", 2}},
                                                Json{{"running", 1}}, Json{{"running", 0}}}));
}

TEST_P(Launch, a_game_that_floods_its_error_stream_after_the_watch_keeps_running) {
    const fs::path after_the_watch = scratch / "after-the-watch";
    const fs::path done = scratch / "done";
    install_game(wait_for_file(after_the_watch) + "head -c 8388608 /dev/zero >&2; touch '" +
                 done.string() + "'");
    log_in();
    ASSERT_TRUE(launch(kQuick).ok());
    // The watch is over once the launch has answered: only now may the game flood.
    write_file(after_the_watch, "");
    EXPECT_TRUE(eventually([&] { return fs::exists(done); }));
}

// A game that writes without end to its error stream would fill the player's disk through its log;
// the launcher keeps the log's end, and every other file the game writes is left alone.
TEST_P(Launch, keeps_only_the_end_of_a_flooded_error_log_and_bounds_no_other_file) {
    const fs::path after_the_watch = scratch / "after-the-watch";
    const fs::path data = scratch / "data";
    const fs::path done = scratch / "done";
    const fs::path pids = scratch / "pids";
    install_game("echo $$ > '" + pids.string() + "'; " + wait_for_file(after_the_watch) +
                 "head -c 4194304 /dev/zero >&2; " + "head -c 4194304 /dev/zero > '" +
                 data.string() + "'; " + "echo 'the last words' >&2; touch '" + done.string() +
                 "'; exec sleep 60");
    log_in();
    LaunchOptions options = kQuick;
    options.log_bound = {.keep = 64 << 10, .trim_at = 256 << 10};
    options.log_check_every = 20ms;
    std::optional<GameWatch> watch(std::in_place, app.context.events);
    ASSERT_TRUE(launch_game(app.context, slot, *watch, options).ok());
    write_file(after_the_watch, "");
    ASSERT_TRUE(eventually([&] { return fs::exists(done); }));
    EXPECT_TRUE(eventually([&] { return fs::file_size(error_log()) < (128 << 10); }))
        << fs::file_size(error_log()) << " bytes in the log";
    const std::string log = test::read_file(error_log());
    EXPECT_GE(log.size(), std::size_t{64 << 10});
    EXPECT_TRUE(log.ends_with(std::string(1, '\0') + "the last words\n"));
    EXPECT_EQ(fs::file_size(data), 4194304U);
    // With the watch gone the launcher holds the log no more; the game writes on to it.
    watch.reset();
    const auto held_by_us = [&] {
        const auto ours = entries_of("/proc/self/fd");
        return std::count_if(ours.begin(), ours.end(), [&](const fs::path& fd) {
            std::error_code gone;
            return fs::read_symlink(fd, gone) == error_log() && !gone;
        });
    };
    EXPECT_EQ(held_by_us(), 0);
    for (pid_t game : pids_in(pids)) ::kill(-game, SIGKILL);
}

TEST_P(Launch, each_game_writes_its_own_log_and_nothing_of_the_launcher_stays_beside_it) {
    const fs::path go = scratch / "go";
    const fs::path pids = scratch / "pids";
    install_game("echo $$ >> '" + pids.string() + "'; echo \"started $$\" >&2; " +
                 wait_for_file(go) + "echo \"after $$\" >&2; exec sleep 60");
    log_in();
    ASSERT_TRUE(launch(kQuick).ok());
    ASSERT_TRUE(eventually([&] { return pids_in(pids).size() == 1; }));
    const pid_t first = pids_in(pids)[0];
    EXPECT_EQ(fs::read_symlink(game_stderr(first)), error_log());
    EXPECT_EQ(error_stream_holders_beside(first), std::vector<pid_t>{});

    // The second launch takes the name; the first game keeps writing to its own file.
    ASSERT_TRUE(launch(kQuick).ok());
    ASSERT_TRUE(eventually([&] { return pids_in(pids).size() == 2; }));
    const pid_t second = pids_in(pids)[1];
    EXPECT_EQ(error_stream_holders_beside(second), std::vector<pid_t>{});
    test::write_file(go, "");
    const auto said_by = [](pid_t game) {
        return "started " + std::to_string(game) + "\nafter " + std::to_string(game) + "\n";
    };
    EXPECT_TRUE(eventually([&] { return test::read_file(error_log()) == said_by(second); }))
        << test::read_file(error_log());
    EXPECT_TRUE(eventually([&] { return test::read_file(game_stderr(first)) == said_by(first); }))
        << test::read_file(game_stderr(first));
    for (pid_t game : {first, second}) ::kill(-game, SIGKILL);
}

TEST_P(Launch, a_launch_whose_spawn_fails_keeps_the_previous_games_log) {
    test::write_file(error_log(), "the previous game's words\n");
    // Executable, but in no format the kernel runs: the spawn itself fails.
    const fs::path build = app.versions() / "0.3.1";
    write_file(build / "Torva.app/Contents/MacOS/Torva", "not a program\n");
    fs::permissions(build / "Torva.app/Contents/MacOS/Torva", fs::perms(0755));
    record(build, "Torva.app");
    log_in();
    auto result = launch(kPatient);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display().rfind("launch: spawn failed: ", 0), 0U)
        << result.error().display();
    EXPECT_EQ(test::read_file(error_log()), "the previous game's words\n");
    EXPECT_EQ(names_in(logs()), std::vector<std::string>{"game-errors.log"})
        << "a temporary log was left behind";
}

// A log is for support only: a launch whose log cannot be written goes on without it.
TEST_P(Launch, goes_on_without_its_log_when_the_log_cannot_be_made) {
    struct Case {
        const char* name;
        std::function<void()> block;
        fs::path folder;  // holds afterwards only what blocked the log
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a file where the logs folder goes",
         [&] { test::write_file(logs(), "not a folder"); },
         logs().parent_path(),
         {logs().filename()}},
        {"a folder where the log goes",
         [&] { fs::create_directories(error_log() / "not a file"); },
         logs(),
         {"game-errors.log"}},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logs());
        c.block();
        fs::remove(report_file);
        install_game("echo $$ > '" + report_file.string() + "'; exec sleep 60");
        ASSERT_TRUE(launch(kQuick).ok());
        ASSERT_TRUE(eventually([&] { return !pids_in(report_file).empty(); }));
        const pid_t game = pids_in(report_file)[0];
        EXPECT_EQ(fs::read_symlink(game_stderr(game)), "/dev/null");
        ::kill(-game, SIGKILL);

        install_game("echo 'cannot open display' >&2; exit 3");
        auto failed = launch(kPatient);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().display(), "launch: exited early (status=Some(3)): ");
        EXPECT_EQ(names_in(c.folder), c.names) << "something half made was left behind";
    }
}

// Whatever the record says, the game is started only from a folder the launcher unpacked into
// its versions folder, by a name inside it and with a clean server argument; a record that says
// otherwise costs no ticket.
TEST_P(Launch, refuses_a_record_that_leads_out_of_the_build_before_asking_for_a_ticket) {
    const fs::path elsewhere = scratch / "elsewhere";
    place_report_game(elsewhere / "Torva.app/Contents/MacOS/Torva");
    place_report_game(app.versions() / "0.3.1/Torva.app/Contents/MacOS/Torva");
    fs::create_symlink(elsewhere, app.versions() / "away");
    const std::string evil = (elsewhere / "Torva.app/Contents/MacOS/Torva").string();
    const std::string not_inside = " is not inside the versions folder " + app.versions().string();
    struct Case {
        fs::path folder;
        std::string executable;
        std::string host;
        std::string error;  // how the rejection starts
    };
    const Case cases[] = {
        {elsewhere, "Torva.app", "h",
         "launch: the install folder " + elsewhere.string() + not_inside},
        {app.versions() / "away", "Torva.app", "h",
         "launch: the install folder " + (app.versions() / "away").string() + not_inside +
             " (it leads to " + elsewhere.string() + ")"},
        {app.versions() / "0.3.1", evil, "h",
         "launch: the recorded executable \"" + evil +
             "\" cannot be started: it is an absolute path"},
        {app.versions() / "0.3.1", "../../../../elsewhere/Torva.app", "h",
         "launch: the recorded executable \"../../../../elsewhere/Torva.app\" cannot be started: "
         "it climbs out of the build"},
        {app.versions() / "0.3.1", "Torva.app", "--config=/tmp/x --debug",
         "launch: the recorded server host \"--config=/tmp/x --debug\" cannot be given to the "
         "game: it is not a host name"},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        record(c.folder, c.executable, ServerInfo{"S", c.host, 7777});
        auto result = launch();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display().substr(0, c.error.size()), c.error);
    }
    EXPECT_TRUE(service.server.requests().empty()) << "a ticket was asked for";
    EXPECT_FALSE(fs::exists(report_file)) << "a program was started";
}

// A build whose program is missing or leads out of it is refused before a ticket is asked for.
TEST_P(Launch, starts_only_a_regular_file_inside_the_build_and_gives_it_a_clean_argument) {
    const fs::path build = app.versions() / "0.3.1";
    const fs::path outside = scratch / "outside";
    place_report_game(outside / "Game");
    place_report_game(build / "Torva.app/Contents/Resources/torva-bin");
    place_report_game(build / "bin/linux/game");
    fs::create_directories(build / "Link.app/Contents/MacOS");
    fs::create_symlink("../../../Torva.app/Contents/Resources/torva-bin",
                       build / "Link.app/Contents/MacOS/Link");
    fs::create_directories(build / "Out.app/Contents/MacOS");
    fs::create_symlink(kReportGame, build / "Out.app/Contents/MacOS/Out");
    fs::create_symlink(outside, build / "extras");
    struct Case {
        std::string executable;
        std::string host;
        std::string outcome;  // the rejection's start, or the argument the game got
    };
    const Case cases[] = {
        {"Link.app", "10.0.0.5", "arg=10.0.0.5:7777"},  // a link inside the build
        {"bin/linux/game", "eu1.torva.example", "arg=eu1.torva.example:7777"},
        {"game", "[2001:db8::7]", "arg=[2001:db8::7]:7777"},  // found by name, IPv6 server
        {"Out.app", "h",
         "launch: " + (build / "Out.app/Contents/MacOS/Out").string() +
             " leads out of the install folder to " + fs::canonical(kReportGame).string()},
        {"Game", "h", "launch: executable Game not found under " + build.string()},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        fs::remove(report_file);
        record(build, c.executable, ServerInfo{"S", c.host, 7777});
        const std::size_t tickets_before = service.server.requests().size();
        auto result = launch();
        if (c.outcome.rfind("launch: ", 0) == 0) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().display(), c.outcome);
            EXPECT_FALSE(fs::exists(report_file));
            EXPECT_EQ(service.server.requests().size(), tickets_before) << "a ticket was asked for";
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().display();
        ASSERT_TRUE(eventually([&] { return fs::exists(report_file); }));
        EXPECT_EQ(report().substr(0, c.outcome.size() + 1), c.outcome + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Launch, ::testing::Values(Watch::pidfd, Watch::without_pidfd),
                         [](const auto& tested) {
                             return tested.param == Watch::pidfd ? "pidfd" : "without_pidfd";
                         });

TEST(LaunchTicket, a_refused_or_unreadable_ticket_fails_and_keeps_the_session) {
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
        EXPECT_EQ(auth_status(slot), "Alice");
    }
}

}  // namespace
}  // namespace torva

// A game runs from the files of its build, and may write some of them while it runs: nothing may
// replace or remove that build under it, whether the launcher that started it still runs or a new
// one was started since.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "install/download_and_install.hpp"
#include "install/installed/game_hold.hpp"
#include "install/installed/uninstall.hpp"
#include "io/unique_fd.hpp"
#include "launch/launch_game.hpp"
#include "support/demo_account.hpp"
#include "support/fake_program.hpp"
#include "support/game_builds.hpp"
#include "support/subprocess.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::install_args;
using test::ServedBuild;
using test::TempDir;
using test::TestApp;

const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";
const std::string kUpdateRefused = "install: the game is running; close it to update";
const std::string kRemovalRefused = "install: the game is running; close it to remove it";

// A game that says who it is and then runs until the test kills it (the ten minutes only guard
// against a hang), beside a data file that every build ships unchanged.
std::string running_game_zip(const fs::path& work, const std::string& marker) {
    return test::make_zip(
        work,
        {{"Torva.app/Contents/MacOS/Torva",
          "#!/bin/sh\n# " + marker +
              "\necho $$ > \"$GAME_PID.part\" && mv \"$GAME_PID.part\" \"$GAME_PID\"\n"
              "exec sleep 600\n"},
         {"Torva.app/Contents/Resources/data.bin", test::random_bytes(std::size_t{1} << 18)}});
}

// A build that publishes its file list, so an update from it fetches only what changed and takes
// the unchanged data file from the installed build.
struct ListedBuild : ServedBuild {
    ListedBuild(const fs::path& work, const std::string& marker, const std::string& version)
        : ServedBuild(running_game_zip(work, marker), version),
          list(test::release_file_list(work, zip)) {
        server.serve("/files.json", list);
        manifest.client.mac->files =
            FileListRef{server.url("/files.json"), test::sha256_hex(list), list.size()};
    }
    // Whether the archive was asked for by range: the update took only what changed.
    [[nodiscard]] bool fetched_by_range() const {
        for (const auto& request : server.requests())
            if (request.target == "/file" && !request.range.empty()) return true;
        return false;
    }
    std::string list;
};

Status outcome_of(const Outcome<InstallState>& result) {
    if (!result.ok()) return result.error();
    return ok_status();
}

// What the application data folder holds: every entry by its path, a file by its digest.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            seen[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            seen[name] = test::sha256_hex(test::read_file(entry.path()));
        } else {
            seen[name] = "<folder>";
        }
    }
    return seen;
}

// Waits for `condition`, looking every 25 ms; the minute only guards against a hang.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2400; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return condition();
}

// The game's id, once it has written it.
pid_t game_pid(const fs::path& file) {
    if (!eventually([&] { return fs::exists(file); })) return -1;
    return static_cast<pid_t>(std::stoi(test::read_file(file)));
}

// Kills the game, as a crash would end it, and waits for its end, whoever's child it is; the
// minute only guards against a hang.
bool kill_and_wait(pid_t game) {
    UniqueFd watched(static_cast<int>(::syscall(SYS_pidfd_open, game, 0)));
    if (!watched.valid()) return false;
    if (::kill(game, SIGKILL) != 0) return false;
    pollfd ended{watched.get(), POLLIN, 0};
    return ::poll(&ended, 1, 60000) == 1;
}

class RunningGame : public ::testing::Test {
  protected:
    RunningGame() { test::serve_demo_account(account); }

    [[nodiscard]] Settings settings() const {
        Settings s = Settings::from_build();
        s.account_base_url = "https://127.0.0.1:" + std::to_string(account.port());
        s.ca_file = account.ca_file().string();
        return s;
    }

    test::LoopbackServer account{test::Transport::tls};
    TempDir work;
    TempDir scratch;
    fs::path pid_file = scratch / "game-pid";
    test::ScopedEnv pid_env{"GAME_PID", pid_file.string()};
    test::ScopedEnv path{"PATH", test::path_with(TORVA_BIN_DIR)};
    ListedBuild first{work.path(), "first", "0.3.1"};
    ListedBuild second{work.path(), "second", "0.4.0"};
};

TEST_F(RunningGame, no_update_repair_or_uninstall_touches_the_build_while_its_game_runs) {
    TestApp app(settings());
    ASSERT_TRUE(download_and_install(app.context, first.manifest, "u").ok());
    SessionSlot slot;
    *slot.lock().value() = AuthSession{"sess-9", "Demo"};
    GameWatch games(app.context.events);
    ASSERT_TRUE(launch_game(app.context, slot, games, LaunchOptions{{}, 200ms}).ok());
    const pid_t game = game_pid(pid_file);
    ASSERT_GT(game, 0);

    const auto before = contents_of(app.app_data());
    const std::size_t asked_before = first.server.requests().size();
    InstallOptions repair;
    repair.mode = InstallMode::repair;
    struct Case {
        const char* name;
        std::function<Status()> run;
        std::string refusal;
    };
    const Case cases[] = {
        {"update",
         [&] { return outcome_of(download_and_install(app.context, second.manifest, "u")); },
         kUpdateRefused},
        {"reinstall",
         [&] { return outcome_of(download_and_install(app.context, first.manifest, "u")); },
         kUpdateRefused},
        {"repair",
         [&] { return outcome_of(download_and_install(app.context, first.manifest, "u", repair)); },
         kUpdateRefused},
        {"uninstall", [&] { return uninstall_game(app.context); }, kRemovalRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status result = c.run();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display(), c.refusal);
        EXPECT_EQ(contents_of(app.app_data()), before);
    }
    EXPECT_EQ(first.server.requests().size(), asked_before);
    EXPECT_TRUE(second.server.requests().empty());
    EXPECT_EQ(::kill(game, 0), 0) << "the game still runs";

    ASSERT_TRUE(kill_and_wait(game));
    auto updated = download_and_install(app.context, second.manifest, "u");
    ASSERT_TRUE(updated.ok()) << updated.error().display();
    EXPECT_EQ(updated->installed_build_id, "b-0.4.0");
    // The road that shares the data file with the installed build, which then goes.
    EXPECT_TRUE(second.fetched_by_range());
    EXPECT_FALSE(fs::exists(app.versions() / "0.3.1"));
    EXPECT_TRUE(fs::exists(app.versions() / "0.4.0/Torva.app/Contents/Resources/data.bin"));
}

TEST_F(RunningGame, a_launch_while_an_install_runs_is_refused_before_asking_for_a_ticket) {
    TestApp app(settings());
    ASSERT_TRUE(download_and_install(app.context, first.manifest, "u").ok());
    SessionSlot slot;
    *slot.lock().value() = AuthSession{"sess-9", "Demo"};
    GameWatch games(app.context.events);
    {
        auto installing = keep_games_out(app.context, BuildChange::update);
        ASSERT_TRUE(installing.ok()) << installing.error().display();
        const Status refused = launch_game(app.context, slot, games, LaunchOptions{{}, 200ms});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().display(),
                  "launch: the game is being installed or removed; wait for it");
        EXPECT_TRUE(account.requests().empty());
    }
    ASSERT_TRUE(launch_game(app.context, slot, games, LaunchOptions{{}, 200ms}).ok());
    const pid_t game = game_pid(pid_file);
    ASSERT_GT(game, 0);
    EXPECT_TRUE(kill_and_wait(game));
}

TEST_F(RunningGame, a_new_launcher_refuses_to_change_the_build_of_a_game_an_earlier_one_started) {
    TempDir home;
    const std::string account_url = "https://127.0.0.1:" + std::to_string(account.port());
    test::ProcessOptions options;
    options.env = {{"HOME", home.path().string()}};
    const auto invoke = [&](const std::vector<std::string>& command) {
        std::vector<std::string> argv{kInvoke, "--account-url", account_url, "--ca-file",
                                      account.ca_file().string()};
        argv.insert(argv.end(), command.begin(), command.end());
        return test::run_process(argv, options);
    };
    // The last line is the command's answer, after the events it sent.
    const auto answer = [](const test::ProcessResult& run) {
        const auto end = run.out.find_last_not_of('\n');
        const auto start = run.out.rfind('\n', end);
        return Json::parse(run.out.substr(start == std::string::npos ? 0 : start + 1), nullptr,
                           false);
    };
    ASSERT_TRUE(
        answer(invoke({"download_and_install", install_args(first.manifest)})).contains("ok"));

    // One launcher process logs in, starts the game and exits; the game runs on.
    test::ProcessOptions launching = options;
    launching.input = std::string("auth_login ") + test::kDemoLogin + "\nlaunch_game\n";
    auto launcher = test::run_process(
        {kInvoke, "--account-url", account_url, "--ca-file", account.ca_file().string()},
        launching);
    ASSERT_EQ(launcher.exit_status, 0) << launcher.out << launcher.err;
    ASSERT_NE(launcher.out.find("{\"ok\":null}"), std::string::npos) << launcher.out;
    const pid_t game = game_pid(pid_file);
    ASSERT_GT(game, 0);
    ASSERT_EQ(::kill(game, 0), 0) << "the game outlives its launcher";

    const fs::path app_data = home.path() / "Library/Application Support/com.torva.launcher";
    const auto before = contents_of(app_data);
    const std::size_t asked_before = first.server.requests().size();
    Json repair = Json::parse(install_args(first.manifest));
    repair["repair"] = true;
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"download_and_install", install_args(second.manifest)}, kUpdateRefused},
        {{"download_and_install", dump_json(repair)}, kUpdateRefused},
        {{"uninstall_game"}, kRemovalRefused},
    };
    for (const auto& [command, refusal] : refused) {
        SCOPED_TRACE(command.front());
        EXPECT_EQ(answer(invoke(command)), (Json{{"error", refusal}}));
        EXPECT_EQ(contents_of(app_data), before);
    }
    EXPECT_EQ(first.server.requests().size(), asked_before);
    EXPECT_TRUE(second.server.requests().empty());

    ASSERT_TRUE(kill_and_wait(game));
    const Json updated = answer(invoke({"download_and_install", install_args(second.manifest)}));
    ASSERT_TRUE(updated.contains("ok")) << updated.dump();
    EXPECT_EQ(updated["ok"]["installedBuildId"], "b-0.4.0");
    EXPECT_TRUE(second.fetched_by_range());
    EXPECT_FALSE(fs::exists(app_data / "versions/0.3.1"));
    EXPECT_TRUE(fs::exists(app_data / "versions/0.4.0/Torva.app/Contents/Resources/data.bin"));
}

}  // namespace
}  // namespace torva

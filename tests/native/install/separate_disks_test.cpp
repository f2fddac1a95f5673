// Players move the cache or the versions folder to a disk of its own (a mount, or a link to
// one). Every install still unpacks on the versions folder's disk, measures that disk, and puts
// the build in place in one step; where two disks meet anyway it says which two.
#include <gtest/gtest.h>

#include <sstream>

#include "core/json.hpp"
#include "support/demo_account.hpp"
#include "support/fake_program.hpp"
#include "support/game_builds.hpp"
#include "support/private_mounts.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::install_args;
using test::ServedBuild;
using test::TempDir;

const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";
const std::string kAppData = "Library/Application Support/com.torva.launcher";

// What a script printed: the answers of torva-invoke ({"ok":…} or {"error":…}, events left
// out) in order, and its own "name: value" lines.
struct ScriptOutput {
    std::vector<Json> answers;
    std::map<std::string, std::string> said;
};

ScriptOutput read_output(const std::string& out) {
    ScriptOutput output;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_object() && (parsed.contains("ok") || parsed.contains("error"))) {
            output.answers.push_back(parsed);
        } else if (auto colon = line.find(": "); colon != std::string::npos) {
            output.said[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return output;
}

std::string build_id_of(const Json& answer) {
    if (!answer.contains("ok") || !answer["ok"].is_object()) return answer.dump();
    return answer["ok"]["installedBuildId"].get<std::string>();
}

class SeparateDisks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::can_mount_tmpfs())
            GTEST_SKIP() << "cannot mount a private tmpfs here (unshare -m needs mount rights)";
        test::serve_demo_account(account);
    }

    // Runs `script` in a mount namespace of its own with HOME on a fresh folder: $APP is the
    // application data folder, $DISK a spare folder to mount elsewhere, $LOGIN the player's
    // login and $ACCOUNT / $CA the account service; "$0" is torva-invoke.
    test::ProcessResult run(const std::string& script, const std::vector<std::string>& args) {
        std::vector<std::string> all{kInvoke};
        all.insert(all.end(), args.begin(), args.end());
        return test::run_with_private_mounts(
            "APP=\"$HOME/" + kAppData + "\"; mkdir -p \"$APP\" && " + script, all,
            {.env = {{"HOME", home.path().string()},
                     {"DISK", disk.path().string()},
                     {"LOGIN", test::kDemoLogin},
                     {"ACCOUNT", "https://127.0.0.1:" + std::to_string(account.port())},
                     {"CA", account.ca_file().string()},
                     {"GAME_REPORT", (work / "launched").string()},
                     {"PATH", test::path_with(TORVA_BIN_DIR)}}});
    }

    [[nodiscard]] std::string launched() const { return test::read_file(work / "launched"); }

    TempDir work;
    TempDir home;
    TempDir disk;
    test::LoopbackServer account{test::Transport::tls};
};

// Logs in and starts the recorded build: its answer, then the game writes its marker.
const std::string kLaunch =
    "printf 'auth_login %s\\nlaunch_game\\n' \"$LOGIN\" | "
    "\"$0\" --account-url \"$ACCOUNT\" --ca-file \"$CA\" | tail -n 1; ";

TEST_F(SeparateDisks, installs_updates_reinstalls_and_plays_with_cache_or_versions_elsewhere) {
    const std::pair<const char*, const char*> layouts[] = {
        {"cache on a disk of its own",
         "mkdir -p \"$APP/cache\" && mount -t tmpfs -o size=32m tmpfs \"$APP/cache\""},
        {"versions on a disk of its own",
         "mkdir -p \"$APP/versions\" && mount -t tmpfs -o size=32m tmpfs \"$APP/versions\""},
        {"both on disks of their own",
         "mkdir -p \"$APP/cache\" \"$APP/versions\" && "
         "mount -t tmpfs -o size=32m tmpfs \"$APP/cache\" && "
         "mount -t tmpfs -o size=32m tmpfs \"$APP/versions\""},
        {"cache a link to another disk",
         "mount -t tmpfs -o size=32m tmpfs \"$DISK\" && ln -s \"$DISK\" \"$APP/cache\""},
    };
    ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
    ServedBuild second(test::make_game_zip(work.path(), "second"), "0.4.0", "second");
    ServedBuild third(test::make_game_zip(work.path(), "third"), "0.4.0", "third");
    for (const auto& [name, mounts] : layouts) {
        SCOPED_TRACE(name);
        fs::remove_all(home / "Library");
        fs::remove(work / "launched");
        const std::string script =
            std::string(mounts) +
            " || exit 97; "
            "for build in \"$1\" \"$2\" \"$3\"; do \"$0\" download_and_install \"$build\" | "
            "tail -n 1; done; " +
            kLaunch +
            "echo \"staging: $(ls -A \"$APP/versions/.staging\" | tr '\\n' ' ')\"; "
            "echo \"versions: $(ls -A \"$APP/versions\" | tr '\\n' ' ')\"; "
            "echo \"former staging: $(test -e \"$APP/cache/staging\" && echo made)\"; "
            "\"$0\" uninstall_game; \"$0\" read_install_state";
        auto ran = run(script, {install_args(first.manifest), install_args(second.manifest),
                                install_args(third.manifest)});
        ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;
        auto output = read_output(ran.out);
        ASSERT_EQ(output.answers.size(), 6U) << ran.out << ran.err;
        EXPECT_EQ(build_id_of(output.answers[0]), "first");
        EXPECT_EQ(build_id_of(output.answers[1]), "second");  // an update to a new version
        EXPECT_EQ(build_id_of(output.answers[2]), "third");   // the same version again
        EXPECT_EQ(output.answers[3], (Json{{"ok", nullptr}})) << "launch";
        EXPECT_EQ(launched(), "third\n");
        EXPECT_EQ(output.said["staging"], "");
        EXPECT_EQ(output.said["versions"], ".staging 0.3.1 0.4.0 ");
        EXPECT_EQ(output.said["former staging"], "");
        EXPECT_EQ(output.answers[4], (Json{{"ok", nullptr}})) << "uninstall";
        EXPECT_EQ(output.answers[5], (Json{{"ok", nullptr}})) << "read after the uninstall";
    }
}

// The build must fit the disk it goes to, not the disk its archive is kept on.
TEST_F(SeparateDisks, the_space_check_before_unpacking_measures_the_versions_disk) {
    ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
    // A few KiB to download, 30 MiB once unpacked.
    ServedBuild large(test::make_zip(work.path(), {{"Torva.app/Contents/MacOS/Torva",
                                                    "#!/bin/sh\n" + std::string(30 << 20, '#')}}),
                      "0.4.0", "large");

    auto small_cache = run(
        "mkdir -p \"$APP/cache\" && mount -t tmpfs -o size=8m tmpfs \"$APP/cache\" || exit 97; "
        "\"$0\" download_and_install \"$1\" | tail -n 1; "
        "echo \"unpacked: $(stat -c %s \"$APP/versions/0.4.0/Torva.app/Contents/MacOS/Torva\")\"",
        {install_args(large.manifest)});
    auto fitted = read_output(small_cache.out);
    ASSERT_EQ(fitted.answers.size(), 1U) << small_cache.out << small_cache.err;
    EXPECT_EQ(build_id_of(fitted.answers[0]), "large");
    EXPECT_EQ(fitted.said["unpacked"], std::to_string(10 + (30 << 20)));

    fs::remove_all(home / "Library");
    auto small_versions =
        run("mkdir -p \"$APP/versions\" && mount -t tmpfs -o size=16m tmpfs \"$APP/versions\" || "
            "exit 97; \"$0\" download_and_install \"$1\" | tail -n 1; "
            "\"$0\" download_and_install \"$2\" | tail -n 1; " +
                kLaunch + "echo \"staging: $(ls -A \"$APP/versions/.staging\" | tr '\\n' ' ')\"",
            {install_args(first.manifest), install_args(large.manifest)});
    auto refused = read_output(small_versions.out);
    ASSERT_EQ(refused.answers.size(), 3U) << small_versions.out << small_versions.err;
    EXPECT_EQ(build_id_of(refused.answers[0]), "first");
    const std::string versions = (home / kAppData / "versions").string();
    EXPECT_EQ(refused.answers[1]["error"].get<std::string>().substr(0, 46),
              "io: not enough free space to unpack the game: ")
        << refused.answers[1];
    EXPECT_NE(refused.answers[1].dump().find(" available in " + versions + "\""), std::string::npos)
        << refused.answers[1];
    EXPECT_EQ(refused.answers[2], (Json{{"ok", nullptr}})) << "launch of the earlier build";
    EXPECT_EQ(launched(), "first\n");
    EXPECT_EQ(refused.said["staging"], "");
}

// No rename can cross two disks: where the staging folder is not on the versions folder's disk
// (here a disk mounted on it), installs fail before unpacking, naming both places, and the
// earlier build stays recorded and playable.
TEST_F(SeparateDisks, a_move_between_two_disks_fails_naming_both_and_keeps_the_earlier_build) {
    ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
    ServedBuild update(test::make_game_zip(work.path(), "update"), "0.4.0", "update");
    ServedBuild again(test::make_game_zip(work.path(), "again"), "0.3.1", "again");
    auto ran =
        run("\"$0\" download_and_install \"$1\" | tail -n 1; "
            "mount -t tmpfs -o size=16m tmpfs \"$APP/versions/.staging\" || exit 97; "
            "\"$0\" download_and_install \"$2\" | tail -n 1; "
            "\"$0\" download_and_install \"$3\" | tail -n 1; " +
                kLaunch + "echo \"versions: $(ls -A \"$APP/versions\" | tr '\\n' ' ')\"",
            {install_args(first.manifest), install_args(update.manifest),
             install_args(again.manifest)});
    auto output = read_output(ran.out);
    ASSERT_EQ(output.answers.size(), 4U) << ran.out << ran.err;
    EXPECT_EQ(build_id_of(output.answers[0]), "first");
    const std::string versions = (home / kAppData / "versions").string();
    for (const auto& [answer, version] :
         {std::pair{output.answers[1], "0.4.0"}, std::pair{output.answers[2], "0.3.1"}}) {
        const std::string error = answer.value("error", answer.dump());
        const std::string from = "io: cannot move " + versions + "/.staging/unpack-";
        EXPECT_EQ(error.substr(0, from.size()), from) << error;
        const std::string to =
            " to " + versions + "/" + version + ": Invalid cross-device link (os error 18)";
        EXPECT_EQ(error.size() - from.size(), 6 + to.size()) << error;
        EXPECT_EQ(error.substr(error.size() - to.size()), to) << error;
    }
    EXPECT_EQ(output.answers[3], (Json{{"ok", nullptr}})) << "launch of the earlier build";
    EXPECT_EQ(launched(), "first\n");
    EXPECT_EQ(output.said["versions"], ".staging 0.3.1 ");
}

}  // namespace
}  // namespace torva

// Builds whose zips store folders closed to their owner (0555, or 0 as some zip tools write)
// install, update, repair and uninstall for a player who is not root, as no player is; and a
// removal that cannot succeed says which path stayed and why. Root passes every permission
// check, so the launcher runs here as another user, on a real loopback host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/fake_program.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using test::read_file;
using test::run_process;
using test::sha256_hex;
using test::write_file;

const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";
const std::string kPlayerId = "65534";  // nobody
constexpr uid_t kPlayer = 65534;
const std::string kProgram = "Torva.app/Contents/MacOS/Torva";
const std::string kVersionFile = "Torva.app/Contents/Resources/version.txt";
const std::vector<std::string> kFolders = {
    "Torva.app", "Torva.app/Contents", "Torva.app/Contents/MacOS", "Torva.app/Contents/Resources"};

// Why the launcher cannot run as another user here, or nothing when it can.
std::optional<std::string> cannot_switch_user() {
    if (::geteuid() != 0) return "not root, so the launcher cannot be run as another user";
    if (run_process({"setpriv", "--version"}).exit_status != 0) return "setpriv is not installed";
    return std::nullopt;
}

// The game says its version file; a big file that stays the same keeps an update on the road
// that fetches only what changed.
Files build_files(const std::string& version) {
    return {
        {kProgram, "#!/bin/sh\ncat \"$(dirname \"$0\")/../Resources/version.txt\"\n"},
        {kVersionFile, version + "\n"},
        {"Torva.app/Contents/Resources/assets.bin", test::random_bytes(std::size_t{700} << 10)}};
}

// A release as a studio publishes it, every folder of its zip stored with `folder_mode`: the
// zip and its file list on one host, and the manifest.
struct Release {
    Release(const fs::path& work, const std::string& version, unsigned folder_mode)
        : zip(test::make_zip(work, build_files(version), test::Compression::deflate,
                             extras(folder_mode))),
          list(test::release_file_list(work, zip)),
          server(zip),
          manifest(
              test::game_manifest(server.url(), sha256_hex(zip), zip.size(), version, version)) {
        server.serve("/files.json", list);
        manifest.client.mac->files =
            FileListRef{server.url("/files.json"), sha256_hex(list), list.size()};
    }
    static test::ZipExtras extras(unsigned folder_mode) {
        test::ZipExtras made;
        for (const auto& folder : kFolders) made.folder_modes.emplace(folder, folder_mode);
        return made;
    }
    [[nodiscard]] bool fetched_whole() const {
        for (const auto& request : server.requests())
            if (request.target == "/file" && request.range.empty() && request.status == 200)
                return true;
        return false;
    }

    std::string zip;
    std::string list;
    test::FaultServer server;
    Manifest manifest;
};

std::string repair_args(const Manifest& manifest) {
    Json args = Json::parse(test::install_args(manifest));
    args["repair"] = true;
    return dump_json(args);
}

// A player who is not root: a HOME of its own, and launcher commands run as that player.
class Player {
  public:
    Player() {
        // The player must reach its HOME through the test's folder, which only root may enter.
        fs::permissions(work_.path(), fs::perms::owner_all | fs::perms::others_exec,
                        fs::perm_options::replace);
        fs::create_directory(home());
        if (::chown(home().c_str(), kPlayer, kPlayer) != 0)
            throw std::runtime_error("cannot give the player its HOME");
    }

    [[nodiscard]] fs::path home() const { return work_ / "home"; }
    [[nodiscard]] fs::path app_data() const {
        return home() / "Library/Application Support/com.torva.launcher";
    }
    [[nodiscard]] fs::path versions() const { return app_data() / "versions"; }

    // The answer of one command ({"ok": ...} or {"error": "..."}), its last line.
    [[nodiscard]] Json run(const std::string& command, const std::string& args = "") const {
        std::vector<std::string> argv = {
            "setpriv", "--reuid=" + kPlayerId, "--regid=" + kPlayerId, "--clear-groups", kInvoke,
            command};
        if (!args.empty()) argv.push_back(args);
        test::ProcessOptions options;
        options.env["HOME"] = home().string();
        options.env["PATH"] = test::path_with(TORVA_BIN_DIR);
        const auto ran = run_process(argv, options);
        const std::string out = ran.out;
        const auto end = out.find_last_not_of('\n');
        const auto start = end == std::string::npos ? 0 : out.rfind('\n', end);
        const std::string last =
            end == std::string::npos ? "" : out.substr(start == std::string::npos ? 0 : start + 1);
        Json answer = Json::parse(last, nullptr, false);
        if (answer.is_discarded()) return Json{{"error", "no answer: " + out + ran.err}};
        return answer;
    }

    [[nodiscard]] std::string installed_build() const {
        const Json state = run("read_install_state");
        if (state.contains("ok") && state["ok"].is_null()) return "null";
        if (!state.contains("ok") || !state["ok"].is_object()) return dump_json(state);
        return state["ok"]["installedBuildId"].get<std::string>();
    }

  private:
    test::TempDir work_;
};

std::string error_of(const Json& answer) {
    return answer.contains("error") ? answer["error"].get<std::string>() : "";
}

unsigned mode_of(const fs::path& path) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) return 01000;  // no mode a folder can have
    return seen.st_mode & 07777;
}

struct ClosedFolders {
    std::string name;
    unsigned stored;    // in the zip
    unsigned unpacked;  // on the disk
};

void PrintTo(const ClosedFolders& tested, std::ostream* out) {
    *out << tested.name;
}

class ClosedFolderBuild : public ::testing::TestWithParam<ClosedFolders> {
  protected:
    void SetUp() override {
        if (auto why = cannot_switch_user()) GTEST_SKIP() << *why;
        first = std::make_unique<Release>(work.path(), "0.3.1", GetParam().stored);
        second = std::make_unique<Release>(work.path(), "0.4.0", GetParam().stored);
        const Json installed =
            player.run("download_and_install", test::install_args(first->manifest));
        ASSERT_TRUE(installed.contains("ok")) << dump_json(installed);
    }

    void update_to_second() {
        const Json updated =
            player.run("download_and_install", test::install_args(second->manifest));
        ASSERT_TRUE(updated.contains("ok")) << dump_json(updated);
        ASSERT_FALSE(second->fetched_whole()) << "the update took the road that fetches changes";
    }

    void expect_folders_open(const fs::path& build) {
        for (const auto& folder : kFolders)
            EXPECT_EQ(mode_of(build / folder), GetParam().unpacked)
                << folder << " in " << build << ": " << std::oct << mode_of(build / folder);
    }

    test::TempDir work;
    Player player;
    std::unique_ptr<Release> first;
    std::unique_ptr<Release> second;
};

TEST_P(ClosedFolderBuild, every_folder_is_left_open_to_its_owner_by_the_unpacker_and_by_an_update) {
    expect_folders_open(player.versions() / "0.3.1");
    update_to_second();
    expect_folders_open(player.versions() / "0.4.0");
}

TEST_P(ClosedFolderBuild, an_update_removes_the_build_it_replaces) {
    update_to_second();
    EXPECT_FALSE(fs::exists(player.versions() / "0.3.1"));
    EXPECT_EQ(player.installed_build(), "0.4.0");
    EXPECT_EQ(read_file(player.versions() / "0.4.0" / kVersionFile), "0.4.0\n");
}

TEST_P(ClosedFolderBuild, a_repair_leaves_no_copy_of_the_build_in_staging) {
    write_file(player.versions() / "0.3.1" / kVersionFile, "damaged\n");
    const Json repaired = player.run("download_and_install", repair_args(first->manifest));
    ASSERT_TRUE(repaired.contains("ok")) << dump_json(repaired);
    EXPECT_EQ(read_file(player.versions() / "0.3.1" / kVersionFile), "0.3.1\n");
    std::vector<std::string> left;
    std::error_code none;  // no staging folder at all leaves nothing either
    for (const auto& entry : fs::directory_iterator(player.versions() / ".staging", none))
        left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_P(ClosedFolderBuild, uninstall_removes_every_build) {
    update_to_second();
    EXPECT_EQ(player.run("uninstall_game"), Json({{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(player.versions()));
    EXPECT_EQ(player.installed_build(), "null");
}

INSTANTIATE_TEST_SUITE_P(FolderModes, ClosedFolderBuild,
                         ::testing::Values(ClosedFolders{"read_only", 0555, 0755},
                                           ClosedFolders{"mode_zero", 0, 0700}),
                         [](const auto& tested) { return tested.param.name; });

// A removal the player cannot make: a folder root put inside the player's build, holding a
// file. Wherever it stands, the command that would remove it says so, by path and reason.
struct StuckRemoval {
    std::string name;
    std::string stuck_folder;  // under the versions folder
    bool update;               // to the second build; else uninstall
    std::string build_after;   // what the record names afterwards
};

void PrintTo(const StuckRemoval& tested, std::ostream* out) {
    *out << tested.name;
}

class UnremovableFolder : public ::testing::TestWithParam<StuckRemoval> {};

TEST_P(UnremovableFolder, the_removal_fails_naming_the_path_and_the_reason) {
    if (auto why = cannot_switch_user()) GTEST_SKIP() << *why;
    const StuckRemoval& c = GetParam();
    test::TempDir work;
    Player player;
    Release first(work.path(), "0.3.1", 0555);
    Release second(work.path(), "0.4.0", 0555);
    ASSERT_TRUE(
        player.run("download_and_install", test::install_args(first.manifest)).contains("ok"));
    const fs::path stuck = player.versions() / c.stuck_folder;
    fs::create_directories(stuck);  // root's, 0755: the player can empty neither it nor its parent
    write_file(stuck / "held", "x");

    const Json answer =
        c.update ? player.run("download_and_install", test::install_args(second.manifest))
                 : player.run("uninstall_game");
    EXPECT_EQ(error_of(answer).rfind(
                  "io: cannot remove " + (stuck / "held").string() + ": Permission denied", 0),
              0U)
        << dump_json(answer);
    EXPECT_TRUE(fs::exists(stuck / "held"));
    EXPECT_EQ(player.installed_build(), c.build_after);
}

INSTANTIATE_TEST_SUITE_P(
    FolderModes, UnremovableFolder,
    ::testing::Values(
        StuckRemoval{"uninstall", "0.3.1/Torva.app/Contents/Resources/stuck", false, "0.3.1"},
        // The record names the new build before the old one goes: the game still plays.
        StuckRemoval{"the_replaced_build", "0.3.1/Torva.app/Contents/Resources/stuck", true,
                     "0.4.0"},
        StuckRemoval{"leftovers_in_staging", ".staging/unpack-old/stuck", true, "0.3.1"}),
    [](const auto& tested) { return tested.param.name; });

}  // namespace
}  // namespace torva

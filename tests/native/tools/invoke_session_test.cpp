/*
 * Takes one torva-invoke process through a whole session against a loopback TLS server: a launch
 * that must fail, an install, a refused and an accepted login, and a launch that works. The game
 * is a small reporting program zipped as an app, and the manifest carries that zip's address,
 * digest and size. The test first matches the printed answers to the commands by position, then
 * reads the report the started game leaves behind to see which argument and tokens reached it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "install/sha256.hpp"
#include "support/demo_account.hpp"
#include "support/fake_program.hpp"
#include "support/loopback_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::ProcessOptions;
using test::TempDir;

// One loopback HTTPS host acting as release host and account service.
void serve_account_and_release(LoopbackServer& server, const std::string& zip) {
    test::serve_demo_account(server);
    server.stream("/torva.zip", {.chunks = {zip}});
}

// Returns the zip's bytes, which the test both serves and hashes. Zipping from inside the game
// folder makes the entries start at Torva.app, the name the manifest gives as executable, and
// g.zip is written one level up so that it is not part of what is zipped.
std::string game_zip(const TempDir& work) {
    const fs::path binary = work / "game/Torva.app/Contents/MacOS/Torva";
    fs::create_directories(binary.parent_path());
    fs::copy_file(std::string(TORVA_BIN_DIR) + "/torva-report-game", binary);
    auto zipped = test::run_process(
        {"sh", "-c", "cd '" + (work / "game").string() + "' && zip -qry ../g.zip ."});
    // An ASSERT cannot be used in a function that returns a value, so a failed zip is recorded
    // here and the test goes on.
    EXPECT_EQ(zipped.exit_status, 0) << zipped.err;
    return test::read_file(work / "g.zip");
}

TEST(InvokeSession, installs_logs_in_and_starts_the_game_in_one_process) {
    TempDir work;
    const std::string zip = game_zip(work);
    LoopbackServer server(test::Transport::tls);
    serve_account_and_release(server, zip);
    Sha256 digest;
    digest.update(zip);
    // Built after the server, whose URL it needs. The digest and size are taken from the very
    // bytes being served.
    const Json manifest = {{"project", "torva"},
                           {"channel", "dev"},
                           {"latestVersion", "0.3.1"},
                           {"buildId", "b1"},
                           {"client",
                            {{"mac",
                              {{"downloadUrl", server.url("/torva.zip")},
                               {"sha256", digest.finish_hex()},
                               {"sizeBytes", zip.size()},
                               {"executable", "Torva.app"}}}}},
                           {"server", {{"name", "Local"}, {"host", "127.0.0.1"}, {"port", 7777}}}};
    const fs::path report = work / "report";
    ProcessOptions options;
    // HOME lies in the fresh temporary folder, so the first launch finds nothing installed there.
    // The REPORT variables are meant for the game and reach it through torva-invoke.
    options.env = {{"HOME", (work / "home").string()},
                   {"PATH", test::path_with(TORVA_BIN_DIR)},
                   {"REPORT_FILE", report.string()},
                   {"REPORT_MODE", "exit0"}};
    // The order matters: the first launch must precede the install, and the last needs both the
    // install and the login. The manifest has to be dumped on a single line, because a line break
    // would end the command.
    options.input =
        "launch_game\n"
        "download_and_install " +
        dump_json(Json{{"manifest", manifest}, {"manifestUrl", "m"}}) +
        "\n"
        "auth_login {\"username\":\"demo\",\"password\":\"wrong\"}\n"
        "auth_login {\"username\":\"demo\",\"password\":\"secret\"}\n"
        "auth_status\n"
        "launch_game\n";
    auto result = test::run_process({std::string(TORVA_BIN_DIR) + "/torva-invoke", "--account-url",
                                     "https://127.0.0.1:" + std::to_string(server.port()),
                                     "--ca-file", server.ca_file().string()},
                                    options);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    std::vector<Json> answers;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        Json parsed = Json::parse(line);
        // Event lines may come between the answers, so they are dropped to keep answers[i] matched
        // to the command at position i.
        if (!parsed.contains("event")) answers.push_back(parsed);
    }
    // Stops the test here on a wrong count, since the checks below index up to 5.
    ASSERT_EQ(answers.size(), 6U) << result.out;
    EXPECT_EQ(answers[0], (Json{{"error", "launch: not installed"}}));
    EXPECT_EQ(answers[1]["ok"]["installedVersion"], "0.3.1");
    EXPECT_EQ(answers[2], (Json{{"error", "auth: invalid_credentials"}}));
    EXPECT_EQ(answers[3], (Json{{"ok", "Demo"}}));
    EXPECT_EQ(answers[4], (Json{{"ok", "Demo"}}));
    EXPECT_EQ(answers[5], (Json{{"ok", nullptr}}));

    // The game runs on its own and renames its report into place whole; a minute of looks only
    // guards against a hang.
    for (int i = 0; i < 2400 && !fs::exists(report); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string seen = test::read_file(report);
    // The argument is the manifest's server host and port joined by a colon. The newline in each
    // pattern pins the end of the value, so tk-10 would not pass for tk-1.
    EXPECT_NE(seen.find("arg=127.0.0.1:7777\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Torva_AUTH_TOKEN=tk-1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("QVZ_AUTH_TOKEN=tk-1\n"), std::string::npos) << seen;
}

}  // namespace
}  // namespace torva

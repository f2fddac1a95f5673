/*
 * Checks what an uninstall removes and which folder the open commands show. Each test lays out
 * files under a TestApp's home, often with a hand-written install record, then runs a command on
 * the app's context. The opener in TestApp keeps the URIs it is handed, so a test can compare them
 * afterwards. That list grows over a whole test, which makes the order of the calls part of what
 * is checked.
 */
#include <gtest/gtest.h>

#include "core/file_uri.hpp"
#include "install/installed/folder_commands.hpp"
#include "install/installed/install_state.hpp"
#include "install/installed/uninstall.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::TestApp;
using test::write_file;

// Writes the JSON directly instead of installing, so the record can name a folder that is absent
// or lies outside the versions folder. Only installPath varies between tests.
void write_record(TestApp& app, const fs::path& install_path) {
    Json record = {{"channel", "dev"},
                   {"manifestUrl", "u"},
                   {"installedVersion", "0.3.1"},
                   {"installedBuildId", "b1"},
                   {"installedAt", "2026-01-01T00:00:00Z"},
                   {"installPath", install_path.string()},
                   {"executable", "Torva.app"}};
    write_file(app.record(), record.dump());
}

// The second call finds the same empty home as the first, and both must succeed. The home being
// empty at the end shows that neither call made the application data folder on its way.
TEST(Uninstall, succeeds_twice_on_a_fresh_machine_and_creates_nothing) {
    TestApp app;
    EXPECT_TRUE(uninstall_game(app.context).ok());
    EXPECT_TRUE(uninstall_game(app.context).ok());
    EXPECT_TRUE(fs::is_empty(app.home.path()));
}

TEST(Uninstall, removes_versions_cache_and_record_and_nothing_else) {
    TestApp app;
    write_file(app.versions() / "0.3.1/Torva", "x");
    // The record names only 0.3.1, so the loss of 0.2.0 shows that the whole versions folder goes,
    // not just the recorded build.
    write_file(app.versions() / "0.2.0/Torva", "x");
    write_file(app.app_data() / "cache/downloads/torva_0.3.1_mac.zip", "partial");
    write_file(app.app_data() / "cache/other", "x");
    write_file(app.app_data() / "keep.txt", "x");
    write_file(app.home / "Library/Logs/Torva/game.log", "x");
    write_record(app, app.versions() / "0.3.1");
    ASSERT_TRUE(uninstall_game(app.context).ok());
    EXPECT_FALSE(fs::exists(app.versions()));
    EXPECT_FALSE(fs::exists(app.app_data() / "cache"));
    EXPECT_FALSE(fs::exists(app.record()));
    EXPECT_TRUE(fs::exists(app.app_data() / "keep.txt"));
    EXPECT_TRUE(fs::exists(app.home / "Library/Logs/Torva/game.log"));
    // A missing record is a successful read that holds no value, not an error.
    EXPECT_FALSE(read_install_state(app.context)->has_value());
}

TEST(OpenInstallFolder, opens_the_recorded_folder_or_says_not_installed) {
    TestApp app;
    EXPECT_EQ(open_install_folder(app.context).error().display(), "launch: not installed");
    // A record without its folder gets the same answer as no record at all, so the text must match
    // the one above.
    write_record(app, app.versions() / "0.3.1");  // folder does not exist
    EXPECT_EQ(open_install_folder(app.context).error().display(), "launch: not installed");
    fs::create_directories(app.versions() / "0.3.1");
    ASSERT_TRUE(open_install_folder(app.context).ok());
    EXPECT_EQ(app.opener.opened(), std::vector<std::string>{file_uri(app.versions() / "0.3.1")});
}

TEST(OpenInstallFolder, passes_on_an_unreadable_record_and_an_opener_failure) {
    TestApp app;
    // A folder in the place of the record exists but cannot be read as a file. That must come out
    // as an io error and not pass for "not installed".
    fs::create_directories(app.record());
    EXPECT_EQ(open_install_folder(app.context).error().kind(), ErrorKind::io);
    fs::remove(app.record());
    fs::create_directories(app.versions() / "0.3.1");
    write_record(app, app.versions() / "0.3.1");
    app.opener.failure = "No application is registered as handling this file";
    EXPECT_EQ(open_install_folder(app.context).error().display(),
              "launch: open failed: No application is registered as handling this file");
}

// Each step adds a place that ranks above the one before and leaves the earlier ones there, so the
// newest must win each time.
TEST(OpenLogs, prefers_the_logs_folder_then_the_install_folder_then_the_data_folder) {
    TestApp app;
    ASSERT_TRUE(open_logs(app.context).ok());  // nothing exists: the data folder, created by nobody
    EXPECT_FALSE(fs::exists(app.app_data()));

    fs::create_directories(app.versions() / "0.3.1");
    write_record(app, app.versions() / "0.3.1");
    ASSERT_TRUE(open_logs(app.context).ok());

    fs::create_directories(app.home / "Library/Logs/Torva");
    ASSERT_TRUE(open_logs(app.context).ok());

    EXPECT_EQ(app.opener.opened(), (std::vector<std::string>{
                                       file_uri(app.app_data()), file_uri(app.versions() / "0.3.1"),
                                       file_uri(app.home / "Library/Logs/Torva")}));
}

// The record is the player's file: whatever it names, the folder commands show only a folder the
// launcher unpacked into its versions folder, and hand the opener nothing but a file URI.
TEST(FolderCommands, open_only_an_install_folder_inside_the_versions_folder) {
    TestApp app;
    test::TempDir elsewhere;
    fs::create_directories(app.versions() / "0.3.1");
    fs::create_directories(app.app_data() / "other");
    // By its text this path lies inside the versions folder, but the link leads out of it. Only
    // following the link can tell the two apart, and the refusal must say where it leads.
    fs::create_symlink(elsewhere.path(), app.versions() / "away");
    const std::string refused = "launch: the install folder ";
    // The first two folders exist, so they are refused for where they are and not for being
    // absent. The versions folder does not count as being inside itself.
    const std::pair<fs::path, std::string> records[] = {
        {elsewhere.path(), " is not inside the versions folder " + app.versions().string()},
        {app.versions() / "../other", " is not inside the versions folder "},
        {app.versions(), " is not inside the versions folder "},
        {app.versions() / "away", " (it leads to " + elsewhere.path().string() + ")"},
    };
    for (const auto& [folder, reason] : records) {
        SCOPED_TRACE(folder.string());
        write_record(app, folder);
        // No logs folder exists here, so open_logs falls back to the recorded install. It must
        // then refuse as well, not move on to the data folder.
        for (auto* command : {&open_install_folder, &open_logs}) {
            auto opened = (*command)(app.context);
            ASSERT_FALSE(opened.ok());
            const std::string text = opened.error().display();
            EXPECT_EQ(text.rfind(refused + folder.string(), 0), 0U) << text;
            EXPECT_NE(text.find(reason), std::string::npos) << text;
        }
    }
    // Four records and two commands make eight refusals, none of which reached the opener. This
    // has to be checked before the opening below adds to the list.
    EXPECT_TRUE(app.opener.opened().empty());

    // A player who moved the versions folder to another disk by a link still gets the install.
    test::TempDir disk;
    fs::remove_all(app.versions());
    fs::create_directories(disk / "0.3.1");
    fs::create_symlink(disk.path(), app.versions());
    write_record(app, app.versions() / "0.3.1");
    ASSERT_TRUE(open_install_folder(app.context).ok());
    // The opener gets the folder on the other disk with the link already followed, not the path as
    // the record has it.
    EXPECT_EQ(app.opener.opened(), std::vector<std::string>{file_uri(disk / "0.3.1")});
}

}  // namespace
}  // namespace torva

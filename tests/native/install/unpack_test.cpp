/*
 * Checks how an archive is unpacked by the external ditto program and how the result becomes a
 * version folder. Most tests put a FakeProgram in its place, a shell script that receives the
 * destination as its fourth argument and there plays a success, a failure or a noisy run. The
 * ExtractZip tests call run_unpacker alone and look at the error text it builds. The VersionFolder
 * tests call unpack_into_version_folder, which unpacks in a staging folder first and puts the
 * result in place only on success.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "install/unpack/extract.hpp"
#include "install/unpack/version_folder.hpp"
#include "support/fake_program.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::FakeProgram;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(ExtractZip, runs_ditto_with_the_archive_and_destination) {
    TempDir work;
    // The script writes its arguments into the destination itself, one to a line. The archive need
    // not exist, because the script never opens it.
    FakeProgram ditto("ditto", "printf '%s\\n' \"$@\" > \"$4/args\"");
    ASSERT_TRUE(run_unpacker("/tmp/a.zip", work.path(), "mac").ok());
    EXPECT_EQ(read_file(work / "args"), "-x\n-k\n/tmp/a.zip\n" + work.path().string() + "\n");
}

TEST(ExtractZip, reports_how_the_unpacker_ended) {
    // An exit status keeps only its low eight bits, so 300 is reported as 300 - 256 = 44. A
    // process ended by a signal has no exit code, hence None.
    const std::pair<const char*, const char*> cases[] = {
        {"exit 1", "install: extraction failed (exit Some(1))"},
        {"exit 300", "install: extraction failed (exit Some(44))"},
        {"kill -9 $$", "install: extraction failed (exit None)"},
    };
    TempDir work;
    for (const auto& [body, text] : cases) {
        FakeProgram ditto("ditto", body);
        auto result = run_unpacker("/tmp/a.zip", work.path(), "mac");
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_EQ(result.error().display(), text);
    }
    // Any fake ditto from the loop is gone by now; the platform name alone decides this answer.
    EXPECT_EQ(run_unpacker("/tmp/a.zip", work.path(), "win64").error().display(),
              "install: extract not implemented for platform win64 on this host");
}

TEST(ExtractZip, drains_an_unpacker_that_writes_much_to_its_error_stream) {
    TempDir work;
    // 1 MiB of warnings would fill the pipe and block, or kill the unpacker if it were closed.
    FakeProgram ditto("ditto", "head -c 1048576 /dev/zero | tr '\\0' w >&2; touch \"$4/finished\"");
    ASSERT_TRUE(run_unpacker("/tmp/a.zip", work.path(), "mac").ok());
    EXPECT_TRUE(fs::exists(work / "finished"));
}

// The bare echo ends the long run of w characters with a line break. Without it the reason would
// share a line with 4 MiB of warnings and would not be the last line by itself.
TEST(ExtractZip, a_failure_shows_the_last_line_the_unpacker_said_however_much_came_before) {
    TempDir work;
    // 4 MiB of warnings, then the reason: only the end is kept, and the reason reaches the page.
    FakeProgram ditto("ditto",
                      "head -c 4194304 /dev/zero | tr '\\0' w >&2; echo >&2;"
                      "echo \"ditto: cannot extract entry 'a': Write failed\" >&2; exit 1");
    auto result = run_unpacker("/tmp/a.zip", work.path(), "mac");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(),
              "install: extraction failed (exit Some(1)): ditto: cannot extract entry 'a': Write "
              "failed");
}

// What the unpacker started may outlive it, holding its error stream open; the install still ends
// when the unpacker does, with what the unpacker said.
TEST(ExtractZip, ends_with_the_unpacker_whatever_it_left_running) {
    const std::pair<const char*, const char*> cases[] = {
        {"exit 0", ""},
        {"echo 'ditto: cannot extract entry: No space left on device' >&2; exit 1",
         "install: extraction failed (exit Some(1)): ditto: cannot extract entry: No space left "
         "on device"},
    };
    for (const auto& [ending, error] : cases) {
        TempDir work;
        // The script notes the process id of the sleep it leaves behind, so the test can end it
        // instead of leaving it for 300 seconds.
        FakeProgram ditto("ditto",
                          std::string("sleep 300 & echo $! > \"$4/straggler\"; ") + ending);
        auto result = run_unpacker("/tmp/a.zip", work.path(), "mac");
        // A success is turned into an empty text, so one comparison serves both rows.
        EXPECT_EQ(result.ok() ? std::string() : result.error().display(), error) << ending;
        ::kill(std::stoi(read_file(work / "straggler")), SIGKILL);
    }
}

TEST(ExtractZip, a_missing_unpacker_is_an_io_error) {
    // With no ditto to be found on PATH nothing starts, so there is no exit to report and the
    // error is of kind io.
    test::ScopedEnv path("PATH", "/nonexistent");
    TempDir work;
    auto result = run_unpacker("/tmp/a.zip", work.path(), "mac");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::io);
}

// Names of the direct entries only, sorted because a directory iterator gives them in no set
// order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(VersionFolder, a_failed_reinstall_leaves_the_existing_install_exactly_as_it_was) {
    TempDir data;
    const fs::path install = data / "versions/0.3.1";
    write_file(install / "Torva.app/Contents/MacOS/Torva", "old build");
    // The script leaves a file behind before it fails. That file must turn up neither in the
    // install nor, once the call returns, in staging.
    FakeProgram ditto("ditto", "echo partial > \"$4/half-written\"; exit 1");
    auto result = unpack_into_version_folder({"/tmp/a.zip", install, data / "staging", "mac"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(read_file(install / "Torva.app/Contents/MacOS/Torva"), "old build");
    EXPECT_FALSE(fs::exists(install / "half-written"));
    // No second entry means that no set-aside copy of the old build remains next to it.
    EXPECT_EQ(names_in(data / "versions"), std::vector<std::string>{"0.3.1"});
    EXPECT_TRUE(fs::is_empty(data / "staging"));  // no staging folder left behind
}

TEST(VersionFolder, a_successful_reinstall_replaces_the_old_files_whole) {
    TempDir data;
    const fs::path install = data / "versions/0.3.1";
    write_file(install / "stale.txt", "from the earlier build");
    FakeProgram ditto("ditto", "echo new > \"$4/fresh.txt\"");
    ASSERT_TRUE(unpack_into_version_folder({"/tmp/a.zip", install, data / "staging", "mac"}).ok());
    EXPECT_EQ(read_file(install / "fresh.txt"), "new\n");
    // The old folder is replaced, not merged into: a file that only the earlier build had must be
    // gone.
    EXPECT_FALSE(fs::exists(install / "stale.txt"));
    EXPECT_EQ(names_in(data / "versions"), std::vector<std::string>{"0.3.1"});
    EXPECT_TRUE(fs::is_empty(data / "staging"));  // the old build went with the swap
    // The mask drops the set-id and sticky bits, leaving the plain permissions to compare.
    EXPECT_EQ(fs::status(install).permissions() & fs::perms::all, fs::perms(0755));
}

// The system's unpacker keeps whatever modes the archive stored; the launcher then takes the
// write permission of everyone but the player off what it unpacked, links aside.
TEST(VersionFolder, leaves_nothing_others_may_write_whatever_the_unpacker_kept) {
    TempDir data;
    const fs::path install = data / "versions/0.3.1";
    FakeProgram ditto("ditto",
                      "cd \"$4\" && mkdir -p Torva.app/Contents/MacOS mods && "
                      "printf '#!/bin/sh\\n' > Torva.app/Contents/MacOS/Torva && echo x > saves && "
                      "echo y > mods/readme && ln -s saves latest && "
                      "chmod 777 Torva.app Torva.app/Contents Torva.app/Contents/MacOS "
                      "Torva.app/Contents/MacOS/Torva mods && chmod 666 mods/readme && "
                      "chmod 700 saves");
    ASSERT_TRUE(unpack_into_version_folder({"/tmp/a.zip", install, data / "staging", "mac"}).ok());
    // Only the write bits of group and others go: 777 becomes 755 and 666 becomes 644. Nothing is
    // added, so 700 stays 700.
    const std::pair<const char*, fs::perms> modes[] = {
        {"Torva.app", fs::perms(0755)},
        {"Torva.app/Contents/MacOS", fs::perms(0755)},
        {"Torva.app/Contents/MacOS/Torva", fs::perms(0755)},
        {"mods", fs::perms(0755)},
        {"mods/readme", fs::perms(0644)},
        {"saves", fs::perms(0700)},
    };
    for (const auto& [name, mode] : modes)
        EXPECT_EQ(fs::symlink_status(install / name).permissions(), mode) << name;
    // The link must survive as a link with its relative target, not as a copy of the file.
    EXPECT_EQ(fs::read_symlink(install / "latest"), "saves");
}

TEST(VersionFolder, unpacks_a_real_zip_with_the_stand_in) {
    TempDir work;
    write_file(work / "src/Torva.app/Contents/MacOS/Torva", "#!/bin/sh\n");
    // Stored as some systems store everything, and as a player's private file.
    fs::permissions(work / "src/Torva.app/Contents/MacOS/Torva", fs::perms(0777));
    write_file(work / "src/Torva.app/Contents/Resources/key", "k");
    fs::permissions(work / "src/Torva.app/Contents/Resources/key", fs::perms(0700));
    fs::permissions(work / "src/Torva.app", fs::perms(0777));
    // Zipping from inside src makes the entry names start at Torva.app, and the archive is written
    // one level up so that it does not land in the tree being packed. The y option stores links as
    // links.
    auto zipped = test::run_process(
        {"sh", "-c", "cd '" + (work / "src").string() + "' && zip -qry ../b.zip ."});
    ASSERT_EQ(zipped.exit_status, 0) << zipped.err;
    // From here ditto is looked up with the folder of built programs on PATH, so a real program
    // reads the archive instead of a script.
    test::ScopedEnv path("PATH", test::path_with(TORVA_BIN_DIR));
    const fs::path install = work / "versions/0.3.1";
    ASSERT_TRUE(
        unpack_into_version_folder({work / "b.zip", install, work / "staging", "mac"}).ok());
    auto unpacked = install / "Torva.app/Contents/MacOS/Torva";
    EXPECT_EQ(read_file(unpacked), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(unpacked).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(install / "Torva.app").permissions(), fs::perms(0755));
    // The private file keeps 0700, while the two entries stored as 0777 come out as 0755.
    EXPECT_EQ(fs::status(install / "Torva.app/Contents/Resources/key").permissions(),
              fs::perms(0700));
}

}  // namespace
}  // namespace torva

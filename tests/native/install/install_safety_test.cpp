// What an install leaves on a real disk when the disk fills, a file-size limit bites, the
// process is killed, or a second launcher runs: always a launchable game, old or new.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "install/download_and_install.hpp"
#include "install/installed/uninstall.hpp"
#include "io/child_process.hpp"
#include "io/file_lock.hpp"
#include "support/fake_program.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/private_mounts.hpp"
#include "support/subprocess.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::FaultServer;
using test::game_manifest;
using test::install_args;
using test::random_bytes;
using test::read_file;
using test::run_process;
using test::ServedBuild;
using test::TempDir;
using test::TestApp;
using test::write_file;

// Both programs are named by full path, so the tests run the ones in TORVA_BIN_DIR whatever PATH
// says.
const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";
const std::string kUnpacker = std::string(TORVA_BIN_DIR) + "/ditto";
const fs::path kAppData = "Library/Application Support/com.torva.launcher";

// The record torva-invoke reads back in a fresh process under `home`, "null" when none.
std::string recorded_build(const fs::path& home) {
    // Failures come back as text instead of being thrown or asserted, so a test comparing the
    // result with a build id prints the reason. Only HOME is overridden, which points the child at
    // the launcher data under `home`.
    test::ProcessOptions options;
    options.env["HOME"] = home.string();
    auto read = run_process({kInvoke, "read_install_state"}, options);
    // The last argument turns parse exceptions off, so bad output yields a discarded value. An
    // error reply is valid JSON but has no "ok" key, and ends up as "unreadable" too.
    auto line = Json::parse(read.out, nullptr, false);
    if (line.is_discarded() || !line.contains("ok")) return "unreadable: " + read.out + read.err;
    if (line["ok"].is_null()) return "null";
    const fs::path exe = line["ok"]["installPath"].get<std::string>();
    // The record alone is not enough: its installPath must really hold the executable. A result
    // such as "first" therefore proves that the record and the disk agree.
    if (!fs::exists(exe / "Torva.app/Contents/MacOS/Torva")) return "no executable";
    return line["ok"]["installedBuildId"].get<std::string>();
}

// A folder that does not exist gives an empty list, because the error code keeps the iterator from
// throwing. Checks for an empty result therefore pass for a missing folder as well as an empty
// one. Sorting is needed because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class InstallSafety : public ::testing::Test {
  protected:
    test::TempDir work;
    // This changes PATH in the test process itself, so it covers installs called directly as well
    // as children that inherit the environment.
    test::ScopedEnv path{"PATH", test::path_with(TORVA_BIN_DIR)};
};

TEST_F(InstallSafety, a_second_launcher_cannot_install_or_uninstall_while_one_installs) {
    TestApp app;
    ServedBuild build(test::make_game_zip(work.path()), "0.3.1");
    // The server stops after 100 bytes and keeps the connection open, which parks the first
    // install in mid-download until release() is called.
    build.server.script({{.cut_after = 100, .hold_at_cut = true}});
    SpawnOptions first{kInvoke, {"download_and_install", install_args(build.manifest)}};
    first.extra_env = {{"HOME", app.home.path().string()}};
    auto running = ChildProcess::spawn(first);
    ASSERT_TRUE(running.ok());
    // Without this wait the attempts below could run before the child has got as far as its
    // download, and would then not be refused.
    ASSERT_TRUE(build.server.wait_until_held());

    const std::string busy = "install: another install is running";
    auto second = download_and_install(app.context, build.manifest, "u");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().display(), busy);
    // Uninstalling has to be refused with the same message as installing, so both must respect the
    // one running install.
    auto removal = uninstall_game(app.context);
    ASSERT_FALSE(removal.ok());
    EXPECT_EQ(removal.error().display(), busy);

    build.server.release();
    // A raw status of 0 means a normal exit with code 0. Reaping the child first also guarantees
    // it no longer holds anything when the next install starts.
    ASSERT_EQ(running->wait()->raw, 0);
    EXPECT_TRUE(download_and_install(app.context, build.manifest, "u").ok());
    EXPECT_TRUE(uninstall_game(app.context).ok());
}

TEST_F(InstallSafety, an_install_reclaims_what_earlier_ones_left_even_when_it_then_fails) {
    TestApp app;
    write_file(app.versions() / "0.2.0/Torva.app/Contents/MacOS/Torva", "older version");
    // This name only begins with ".staging", so cleaning up by prefix instead of by exact name
    // would delete it.
    write_file(app.versions() / ".staging-abcdef/kept", "a version named like a leftover");
    write_file(app.versions() / ".staging/unpack-Ab12Cd/Torva.app/big", "half unpacked");
    write_file(app.versions() / ".staging/previous-Zz99Yy/Torva", "swapped out");
    // Where earlier launchers staged their builds.
    write_file(app.app_data() / "cache/staging/unpack-Qq12Rr/Torva.app/big", "half unpacked");
    write_file(app.app_data() / "cache/staging/previous-Xx34Yy/Torva", "swapped out");
    write_file(app.app_data() / "launcher.json.Qw3rTy", "{\"torn\":");
    // This archive belongs to version 0.1.0 while the install below asks for 0.3.1, so it can
    // never be resumed and only takes up space.
    write_file(app.app_data() / "cache/downloads/torva_0.1.0_mac.zip", "bytes of another build");
    write_file(app.app_data() / "notes.txt", "not ours to judge");

    // The 404 makes the install fail at its first request, so whatever has gone afterwards was
    // removed by an attempt that installed nothing.
    FaultServer missing("");
    missing.script({{.status = 404}});
    auto result =
        download_and_install(app.context, game_manifest(missing.url(), "00", 10, "0.3.1"), "u");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::http);

    // The list is sorted by byte, and '.' comes before '0'. The exact match also shows that the
    // ".staging" folder itself is gone, while the older version stays.
    EXPECT_EQ(names_in(app.versions()), (std::vector<std::string>{".staging-abcdef", "0.2.0"}));
    EXPECT_FALSE(fs::exists(app.app_data() / "cache/staging"));
    EXPECT_TRUE(names_in(app.app_data() / "cache/downloads").empty());
    EXPECT_FALSE(fs::exists(app.app_data() / "launcher.json.Qw3rTy"));
    EXPECT_TRUE(fs::exists(app.app_data() / "notes.txt"));
}

TEST_F(InstallSafety, the_longest_version_that_can_name_its_archive_installs_and_reinstalls) {
    TestApp app;
    // "torva_" + 241 bytes + "_mac.zip" is exactly the 255 bytes a file name may have.
    const std::string longest(241, 'v');
    ServedBuild build(test::make_game_zip(work.path()), longest);
    ASSERT_TRUE(download_and_install(app.context, build.manifest, "u").ok());
    auto again = download_and_install(app.context, build.manifest, "u");
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_TRUE(fs::exists(app.versions() / longest / "Torva.app/Contents/MacOS/Torva"));

    // One byte more makes the archive name 6 + 242 + 8 = 256 bytes, just over the limit. The rest
    // of the manifest stays valid, so only the version can cause the refusal.
    build.manifest.latest_version = std::string(242, 'v');
    auto too_long = download_and_install(app.context, build.manifest, "u");
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().kind(), ErrorKind::install) << too_long.error().display();
    // The two requests are those of the two good installs, which also shows that reinstalling the
    // same version downloads it again.
    EXPECT_EQ(build.server.requests().size(), 2U);  // refused before asking for anything
}

TEST_F(InstallSafety, a_file_size_limit_fails_the_download_with_the_io_kind) {
    ServedBuild build(random_bytes(std::size_t{4} << 20), "0.3.1");
    // The words after the script become $0 and $1. In a POSIX sh, 2048 blocks of 512 bytes are 1
    // MiB, well under the 4 MiB body. With exec the launcher replaces the shell, so the exit
    // status seen is its own.
    auto run = run_process({"sh", "-c", "ulimit -f 2048; exec \"$0\" download_and_install \"$1\"",
                            kInvoke, install_args(build.manifest)},
                           {.env = {{"HOME", work.path().string()}}});
    // Writing past the limit raises SIGXFSZ, which kills a process by default. Exit code 1 shows
    // the launcher outlived the signal and got the failed write back as an error.
    EXPECT_EQ(run.exit_status, 1) << "killed by a signal? " << run.err;
    EXPECT_NE(run.out.find("\"error\":\"io: File too large"), std::string::npos) << run.out;
}

// ---- A small disk: each case installs a good build first, then tries one that cannot fit.

struct DiskCase {
    const char* name;
    std::string zip;
    // Zero keeps the size the manifest already has; any other value replaces it.
    std::uint64_t announced_size;  // the manifest's sizeBytes
    // The loop puts {"error":" directly in front of this text, so it has to be the beginning of
    // the message.
    const char* expected_error;    // a part of the rejection
};

TEST_F(InstallSafety, on_a_disk_too_small_an_install_fails_and_keeps_the_previous_one) {
    if (!test::can_mount_tmpfs())
        GTEST_SKIP() << "cannot mount a private tmpfs here (unshare -m needs mount rights)";
    // 6000 one-byte files: a few KiB of data the size check lets through, but a page each on
    // the disk, which fills before the unpacker is done.
    std::map<std::string, std::string> tiny_files;
    // With 4 KiB pages these files need 6000 * 4096 = 24,576,000 of the 25,165,824 bytes in 24
    // MiB. The first build and the downloaded archive share the disk and must use up what remains.
    for (int i = 0; i < 6000; ++i) tiny_files["Torva.app/Contents/f" + std::to_string(i)] = "x";
    tiny_files["Torva.app/Contents/MacOS/Torva"] = "#!/bin/sh\n";
    // Random bytes, stored uncompressed, keep the archive itself at 30 MiB, more than the whole 24
    // MiB disk.
    const std::string big = random_bytes(std::size_t{30} << 20);
    // The first two cases use the same archive. Its true size is refused before the download,
    // while an announced 1024 bytes passes that check and lets the writing hit the full disk. In
    // the third, 30 MiB of one letter packs into a small archive that downloads but cannot be
    // unpacked.
    const DiskCase cases[] = {
        {"download does not fit",
         test::make_zip(work.path(), {{"a", big}}, test::Compression::stored), 0,
         "io: not enough free space to download the game: "},
        {"download fills the disk",
         test::make_zip(work.path(), {{"a", big}}, test::Compression::stored), 1024,
         "io: No space left on device"},
        {"unpacked build does not fit",
         test::make_zip(work.path(),
                        {{"Torva.app/Contents/MacOS/Torva", std::string(30 << 20, 'z')}}),
         0, "io: not enough free space to unpack the game: "},
        {"unpacking fills the disk", test::make_zip(work.path(), tiny_files), 0,
         "install: extraction failed (exit Some(1)): ditto: "},
    };
    // Both builds carry version 0.3.1 and differ in build id, so the failing install aims at the
    // very version that is already installed.
    ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServedBuild second(c.zip, "0.3.1", "second");
        if (c.announced_size != 0) second.manifest.client.mac->size_bytes = c.announced_size;
        // This is only the mount point. The tmpfs exists inside the private namespace, so each
        // case starts with an empty disk.
        const TempDir mount;
        // First install, the case's install, then what a fresh process reads back and what the
        // staging folder holds, all on the same small disk.
        const std::string script =
            "mount -t tmpfs -o size=24m tmpfs \"$HOME\" && \"$0\" download_and_install \"$1\" "
            ">/dev/null && \"$0\" download_and_install \"$2\"; \"$0\" read_install_state; "
            "echo ---; ls -A \"$HOME/$3/versions/.staging\"";
        auto run = test::run_with_private_mounts(
            script,
            {kInvoke, install_args(first.manifest), install_args(second.manifest),
             kAppData.string()},
            {.env = {{"HOME", mount.path().string()}, {"PATH", test::path_with(TORVA_BIN_DIR)}}});
        EXPECT_NE(run.out.find(std::string("{\"error\":\"") + c.expected_error), std::string::npos)
            << run.out << run.err;
        // The read that follows in the same namespace still names the first build.
        EXPECT_NE(run.out.find("\"installedBuildId\":\"first\""), std::string::npos) << run.out;
        auto staging = run.out.find("---\n");
        ASSERT_NE(staging, std::string::npos) << run.out;
        // The marker and its newline take 4 bytes, so the rest is what ls printed. A missing
        // folder passes too, since ls complains on stderr.
        EXPECT_EQ(run.out.substr(staging + 4), "") << "left in the staging folder";
    }
}

// ---- A real kill at a few points of a real install, then a good install.

ChildProcess start_install(const fs::path& home, const Manifest& manifest,
                           std::vector<std::string> prefix = {}) {
    SpawnOptions options;
    // With no prefix the launcher itself is the program. With one, its first word is started and
    // the launcher becomes an argument, which is how a test runs the install under strace.
    prefix.push_back(kInvoke);
    options.program = prefix.front();
    options.args.assign(prefix.begin() + 1, prefix.end());
    options.args.push_back("download_and_install");
    options.args.push_back(install_args(manifest));
    options.extra_env = {{"HOME", home.string()}};
    auto child = ChildProcess::spawn(options);
    // gtest's ASSERT macros only work in functions returning void, so a failed start is thrown and
    // gtest reports it as a test failure.
    if (!child.ok()) throw std::runtime_error("cannot start torva-invoke");
    return std::move(child).value();
}

// Polls until `done` holds, for at most 60 s.
template <class Check>
bool eventually(Check done) {
    for (int i = 0; i < 30000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// SIGKILL cannot be caught, so the launcher gets no chance to tidy up. Waiting makes sure it is
// gone before the caller inspects the disk or installs again.
void kill_and_reap(ChildProcess& child) {
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
}

TEST_F(InstallSafety, killed_while_downloading_the_next_install_asks_only_for_the_rest) {
    TestApp app;
    // The 4 MiB of random data is stored uncompressed, so the archive is sure to be longer than
    // the 1 MiB cut.
    ServedBuild build(
        test::make_zip(work.path(),
                       {{"Torva.app/Contents/MacOS/Torva", random_bytes(std::size_t{4} << 20)}},
                       test::Compression::stored),
        "0.3.1");
    constexpr std::size_t kCut = std::size_t{1} << 20;
    build.server.script({{.cut_after = kCut, .hold_at_cut = true}});
    auto child = start_install(app.home.path(), build.manifest);
    ASSERT_TRUE(build.server.wait_until_held());
    const fs::path archive = app.app_data() / "cache/downloads/torva_0.3.1_mac.zip";
    // Bytes the server has sent may not be on disk yet, and killing too early would change the
    // range asked for later. While the file is missing, file_size returns the largest possible
    // value, which never equals kCut.
    ASSERT_TRUE(eventually([&] {
        std::error_code ignored;
        return fs::file_size(archive, ignored) == kCut;
    }));
    kill_and_reap(child);

    auto state = download_and_install(app.context, build.manifest, "u");
    ASSERT_TRUE(state.ok()) << state.error().display();
    auto requests = build.server.requests();
    ASSERT_EQ(requests.size(), 2U);
    // The first request belongs to the killed run. The second must start at the first missing
    // byte, "bytes=1048576-", and If-Range makes the server send a part only if the archive is
    // still the same one.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kCut) + "-");
    EXPECT_EQ(requests[1].if_range, "\"v1\"");
    EXPECT_EQ(requests[1].status, 206);
    // The total counts both runs: 1 MiB before the kill plus the remainder after it. Any byte sent
    // twice would make it larger than the archive.
    EXPECT_EQ(build.server.body_bytes_sent(), build.zip.size());
    EXPECT_TRUE(names_in(app.app_data() / "cache/downloads").empty());
}

TEST_F(InstallSafety, killed_while_unpacking_the_old_build_stays_and_the_kept_archive_is_reused) {
    TestApp app;
    ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
    ASSERT_TRUE(download_and_install(app.context, first.manifest, "u").ok());
    ServedBuild second(
        test::make_zip(work.path(), {{"Torva.app/Contents/MacOS/Torva", "#!/bin/sh\n"},
                                     {"Torva.app/Contents/data", std::string(1 << 20, 'z')}}),
        "0.3.1", "second");
    const fs::path staging = app.versions() / ".staging";
    {
        // The unpacker is still running when the kill comes, having unpacked it all.
        test::HeldUnpacker unpacker(kUnpacker);
        auto child = start_install(app.home.path(), second.manifest);
        ASSERT_TRUE(eventually([&] { return unpacker.has_unpacked(); }))
            << "the unpacker never ran";
        // Finding something here also gives the last check of this test its meaning: the folder
        // was really in use before it was found empty.
        EXPECT_FALSE(names_in(staging).empty()) << "the unpacker wrote elsewhere";
        kill_and_reap(child);
    }

    // Both builds are version 0.3.1, so this shows that unpacking the second left the first one's
    // folder alone.
    EXPECT_EQ(recorded_build(app.home.path()), "first");
    auto state = download_and_install(app.context, second.manifest, "u");
    ASSERT_TRUE(state.ok()) << state.error().display();
    // That single request came from the killed run, so the install after it took its archive from
    // disk.
    EXPECT_EQ(second.server.requests().size(), 1U) << "the whole archive was kept and verified";
    EXPECT_EQ(recorded_build(app.home.path()), "second");
    // The killed run could not remove its half-finished work, so the next install has to have done
    // it.
    EXPECT_TRUE(names_in(staging).empty());
}

// The renames of a same-version reinstall: the download's resume record, the swap of the build
// into place, and the install record. A kill at any of them leaves a launchable build.
TEST_F(InstallSafety, a_kill_at_any_rename_of_a_reinstall_leaves_a_launchable_build) {
    if (run_process({"strace", "-V"}).exit_status != 0) GTEST_SKIP() << "strace is not installed";
    // strace counts each system call by name, so renameat2 has its own first call. In the order of
    // the comment above, the points are the resume record, the swap and the install record.
    const std::pair<const char*, const char*> points[] = {
        {"rename", "1"}, {"renameat2", "1"}, {"rename", "2"}};
    for (const auto& [call, when] : points) {
        SCOPED_TRACE(std::string(call) + " #" + when);
        TestApp app;
        ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
        ASSERT_TRUE(download_and_install(app.context, first.manifest, "u").ok());
        ServedBuild second(test::make_game_zip(work.path(), "second"), "0.3.1", "second");
        // Only the named call is traced, and strace sends SIGKILL when it is made for the given
        // time.
        auto child = start_install(
            app.home.path(), second.manifest,
            {"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
             std::string("inject=") + call + ":signal=KILL:when=" + when});
        auto ended = child.wait();
        ASSERT_TRUE(ended.ok());
        // strace ends the way its traced program did, so a zero status means the install ran to
        // its end and nothing was tested.
        ASSERT_NE(ended->raw, 0) << "strace could not kill it (no ptrace here?)";

        const std::string now = recorded_build(app.home.path());
        // Either build will do, as the kill can fall on either side of the switch. "null", "no
        // executable" and unreadable output all fail here.
        EXPECT_TRUE(now == "first" || now == "second") << now;
        // Whatever state the kill left, a normal install must be able to start from it and finish
        // with the second build.
        auto state = download_and_install(app.context, second.manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        EXPECT_EQ(recorded_build(app.home.path()), "second");
        EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
    }
}

}  // namespace
}  // namespace torva

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using test::read_file;
using test::run_process;
using test::TempDir;
using test::write_file;

const std::string kDitto = std::string(TORVA_BIN_DIR) + "/ditto";

// Writes entries exactly as named, which no archiver would do for hostile names; each input
// line is "kind<TAB>name<TAB>payload", the payload being a file's content or a link's target.
constexpr const char* kCraftZip = R"(
import sys, zipfile
kinds = {'file': 0o100644, 'dir': 0o040755, 'link': 0o120777}
with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    for line in sys.stdin.read().splitlines():
        kind, name, payload = line.split('\t')
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = kinds[kind] << 16
        archive.writestr(info, payload)
)";

// Bytes that do not compress, so zip stores them as they are and a test can find them again.
std::string noise(size_t size, unsigned seed) {
    std::string bytes;
    bytes.reserve(size);
    unsigned state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245U + 12345U;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

constexpr size_t kMiB = size_t{1024} * 1024;

// Runs the unpacker from a shell that first runs `setup`, where $1 is the archive and $2 the
// destination; `wrapper` goes before the shell.
ProcessResult unpack_in_shell(const std::vector<std::string>& wrapper, const std::string& setup,
                              const fs::path& archive, const fs::path& destination) {
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {"sh", "-c", setup + "\nexec \"$0\" -x -k \"$1\" \"$2\"", kDitto,
                             archive.string(), destination.string()});
    ProcessOptions options;
    options.env = {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}};
    return run_process(argv, options);
}

// A disk that fills up needs a file system of our own: a tmpfs in a private mount namespace.
bool can_mount_a_private_tmpfs(const fs::path& mount_point) {
    auto tried = run_process({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$0\"",
                              mount_point.string()});
    return tried.exit_status == 0;
}

// Gone once it no longer exists or only waits to be reaped by whoever adopted it.
bool process_is_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return true;
    char state = line[name_end + 2];
    return state == 'Z' || state == 'X';
}

// Our own child, killed and reaped if a check ends the test early.
struct ReapedOnExit {
    pid_t pid;
    void kill_and_reap() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ReapedOnExit() { kill_and_reap(); }
};

template <class Condition>
bool wait_until(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// An unpacker that is not our child, left waiting on a FIFO. Closing the write end lets it end
// on its own (on end of input); the kill is for one that does not.
struct GoneOnExit {
    pid_t pid;
    int fifo_writer = -1;
    ~GoneOnExit() {
        if (fifo_writer >= 0) ::close(fifo_writer);
        if (pid > 0 && !wait_until([&] { return process_is_gone(pid); })) ::kill(pid, SIGKILL);
    }
};

struct CraftedEntry {
    std::string kind;  // file, dir or link
    std::string name;
    std::string payload;
};

class Ditto : public ::testing::Test {
  protected:
    // Archives the contents of `folder` with the real zip command, storing links as links.
    fs::path zip_folder(const fs::path& folder) {
        fs::path archive = tmp_ / "real.zip";
        fs::remove(archive);  // zip would add to it
        auto made = run_process({"sh", "-c", "cd \"$1\" && zip -qry \"$2\" .", "sh",
                                 folder.string(), archive.string()});
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return archive;
    }

    fs::path craft_zip(const std::vector<CraftedEntry>& entries) {
        fs::path archive = tmp_ / "crafted.zip";
        ProcessOptions options;
        for (const auto& entry : entries) {
            options.input += entry.kind + '\t' + entry.name + '\t' + entry.payload + '\n';
        }
        auto made = run_process({"python3", "-c", kCraftZip, archive.string()}, options);
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return archive;
    }

    // Runs without any locale, as the launcher may.
    static ProcessResult unpack(const fs::path& archive, const fs::path& destination) {
        ProcessOptions options;
        options.env = {
            {"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}};
        return run_process({kDitto, "-x", "-k", archive.string(), destination.string()}, options);
    }

    static fs::perms mode_of(const fs::path& path) {
        return fs::symlink_status(path).permissions();
    }

    TempDir tmp_;
};

TEST_F(Ditto, unpacks_a_real_zip_with_its_folders_modes_and_links) {
    fs::path src = tmp_ / "src";
    write_file(src / "bin/game", "#!/bin/sh\necho hi\n");
    fs::permissions(src / "bin/game", fs::perms(0755));
    write_file(src / "bin/setid", "#!/bin/sh\n");
    fs::permissions(src / "bin/setid", fs::perms(04755));
    write_file(src / "data/levels/one.txt", "one\n");
    fs::permissions(src / "data/levels/one.txt", fs::perms(0640));
    write_file(src / "data/levels/deep/two.txt", "two\n");
    write_file(src / "données/é.txt", "é\n");
    fs::create_directories(src / "empty");
    fs::create_symlink("game", src / "bin/current");
    fs::create_symlink("../data/levels", src / "bin/levels");
    fs::path archive = zip_folder(src);

    fs::path dest = tmp_ / "missing/parents/dest";
    auto result = unpack(archive, dest);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    EXPECT_EQ(read_file(dest / "bin/game"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(read_file(dest / "data/levels/one.txt"), "one\n");
    EXPECT_EQ(read_file(dest / "data/levels/deep/two.txt"), "two\n");
    EXPECT_EQ(read_file(dest / "données/é.txt"), "é\n");
    EXPECT_TRUE(fs::is_directory(dest / "empty"));

    EXPECT_EQ(mode_of(dest / "bin/game"), fs::perms(0755));
    EXPECT_EQ(mode_of(dest / "data/levels/one.txt"), fs::perms(0640));
    EXPECT_EQ(mode_of(dest / "bin/setid"), fs::perms(0755)) << "set-id bits must be dropped";
    auto ran = run_process({(dest / "bin/game").string()});
    EXPECT_EQ(ran.exit_status, 0);
    EXPECT_EQ(ran.out, "hi\n");

    ASSERT_TRUE(fs::is_symlink(dest / "bin/current"));
    EXPECT_EQ(fs::read_symlink(dest / "bin/current"), fs::path("game"));
    ASSERT_TRUE(fs::is_symlink(dest / "bin/levels"));
    EXPECT_EQ(fs::read_symlink(dest / "bin/levels"), fs::path("../data/levels"));
    EXPECT_EQ(read_file(dest / "bin/levels/deep/two.txt"), "two\n");
}

TEST_F(Ditto, leaves_no_file_or_folder_that_others_may_write) {
    fs::path src = tmp_ / "src";
    const std::pair<const char*, fs::perms> stored[] = {
        {"open", fs::perms(0777)},         {"open/game", fs::perms(0777)},
        {"open/data", fs::perms(0666)},    {"private", fs::perms(0700)},
        {"private/game", fs::perms(0700)}, {"team", fs::perms(0770)},
        {"team/notes", fs::perms(0664)},
    };
    for (const auto& [name, mode] : stored) {
        if (std::string(name).find('/') != std::string::npos)
            write_file(src / name, "x\n");
        else
            fs::create_directories(src / name);
    }
    for (const auto& [name, mode] : stored) fs::permissions(src / name, mode);
    fs::path archive = zip_folder(src);
    auto result = unpack(archive, tmp_ / "dest");
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::pair<const char*, fs::perms> expected[] = {
        {"open", fs::perms(0755)},         {"open/game", fs::perms(0755)},
        {"open/data", fs::perms(0644)},    {"private", fs::perms(0700)},
        {"private/game", fs::perms(0700)}, {"team", fs::perms(0750)},
        {"team/notes", fs::perms(0644)},
    };
    for (const auto& [name, mode] : expected)
        EXPECT_EQ(mode_of(tmp_ / "dest" / name), mode) << name;
}

TEST_F(Ditto, unpacks_into_an_existing_destination_and_reads_utf8_names_without_a_locale) {
    // Python marks non-ASCII names as UTF-8, which the reader converts through the locale.
    // Some archivers write a folder entry for the destination itself: it is no refusal.
    fs::path archive =
        craft_zip({{"dir", "./", ""}, {"dir", "Jeu.app/", ""}, {"file", "Jeu.app/café.txt", "x"}});
    fs::path dest = tmp_ / "dest";
    write_file(dest / "already.txt", "kept");

    auto result = unpack(archive, dest);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dest / "Jeu.app/café.txt"), "x");
    EXPECT_EQ(read_file(dest / "already.txt"), "kept");
}

TEST_F(Ditto, refuses_an_entry_that_could_land_outside_the_destination) {
    const fs::path dest = tmp_ / "dest";
    const fs::path outside = tmp_ / "outside";
    struct Case {
        std::string what;
        std::vector<CraftedEntry> entries;
        std::string refused;                  // the entry named in the message
        std::vector<fs::path> never_written;  // neither the refused entry nor what it aimed at
    };
    const std::vector<Case> cases = {
        {"a file climbing out", {{"file", "../evil", "x"}}, "../evil", {tmp_ / "evil"}},
        {"a file climbing out past a folder",
         {{"file", "sub/../../evil", "x"}},
         "sub/../../evil",
         {tmp_ / "evil"}},
        {"an absolute file",
         {{"file", (tmp_ / "abs-evil").string(), "x"}},
         (tmp_ / "abs-evil").string(),
         {tmp_ / "abs-evil"}},
        {"a link to the parent",
         {{"link", "up", "../outside"}, {"file", "up/pwned", "x"}},
         "up",
         {dest / "up", outside / "pwned"}},
        {"a link to an absolute path",
         {{"link", "up", outside.string()}, {"file", "up/pwned", "x"}},
         "up",
         {dest / "up", outside / "pwned"}},
        {"a nested link climbing too far",
         {{"link", "a/b", "../../outside"}, {"file", "a/b/pwned", "x"}},
         "a/b",
         {dest / "a/b", outside / "pwned"}},
        // Lexically inside (a/here/../.. is the destination), but 'here' is a link to 'a'.
        {"a link climbing back through another link",
         {{"link", "a/here", "."},
          {"link", "a/back", "here/../.."},
          {"file", "a/back/outside/pwned", "x"}},
         "a/back",
         {dest / "a/back", outside / "pwned"}},
        {"a file written through a link",
         {{"dir", "sub/", ""}, {"link", "inner", "sub"}, {"file", "inner/file", "x"}},
         "inner/file",
         {dest / "sub/file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::remove_all(outside);
        fs::create_directories(outside);
        fs::path archive = craft_zip(c.entries);

        auto result = unpack(archive, dest);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("refusing entry '" + c.refused + "'"), std::string::npos)
            << result.err;
        for (const auto& path : c.never_written) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        }
    }
}

TEST_F(Ditto, refuses_wrong_arguments_with_usage) {
    const std::vector<std::vector<std::string>> usages = {
        {kDitto},
        {kDitto, "-x"},
        {kDitto, "-c", "-k", "a", "b"},
        {kDitto, "-k", "-x", "a", "b"},
        {kDitto, "-x", "-k", "a"},
        {kDitto, "-x", "-k", "a", "b", "extra"},
    };
    for (const auto& argv : usages) {
        auto result = run_process(argv);
        EXPECT_EQ(result.exit_status, 1) << argv.size();
        EXPECT_EQ(result.out, "") << argv.size();
        EXPECT_NE(result.err.find("usage: ditto -x -k ARCHIVE DEST"), std::string::npos)
            << argv.size();
    }
}

TEST_F(Ditto, fails_on_an_archive_it_cannot_unpack) {
    // Stored as is, so one byte of it can be found and damaged.
    std::string payload = noise(4096, 12345);
    fs::path src = tmp_ / "src";
    write_file(src / "payload.bin", payload);
    std::string real = read_file(zip_folder(src));
    write_file(tmp_ / "garbage.zip", "this is not a zip archive");
    write_file(tmp_ / "cut.zip", real.substr(0, real.size() - 10));
    std::string damaged = real;
    auto at = damaged.find(payload.substr(2000, 32));
    ASSERT_NE(at, std::string::npos);
    damaged[at] = static_cast<char>(~damaged[at]);
    write_file(tmp_ / "damaged.zip", damaged);
    write_file(tmp_ / "dest-file", "");
    struct Case {
        fs::path archive;
        fs::path destination;
        std::string named;  // what the message must name
    };
    const std::vector<Case> cases = {
        {tmp_ / "missing.zip", tmp_ / "dest", "missing.zip"},
        {tmp_ / "garbage.zip", tmp_ / "dest", "garbage.zip"},
        {tmp_ / "cut.zip", tmp_ / "dest", "cut.zip"},
        {tmp_ / "damaged.zip", tmp_ / "dest", "payload.bin"},
        {tmp_ / "real.zip", tmp_ / "dest-file", "dest-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive.filename().string() + " -> " + c.destination.filename().string());
        auto result = unpack(c.archive, c.destination);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    }
}

TEST_F(Ditto, fails_when_the_disk_fills_and_names_the_file) {
    fs::path disk = tmp_ / "small-disk";
    fs::create_directories(disk);
    if (!can_mount_a_private_tmpfs(disk)) {
        GTEST_SKIP() << "this machine does not allow mounting a tmpfs in a private mount "
                        "namespace (unshare -m), which the disk-full cases need";
    }
    struct File {
        std::string name;
        size_t size;
    };
    struct Case {
        std::string what;
        std::vector<File> files;
        std::string named;  // the start of the entry the message must name
    };
    std::vector<File> many_small;
    for (int i = 0; i < 48; ++i) {
        many_small.push_back({"Torva.app/Contents/Resources/pack-" + std::to_string(i), kMiB / 4});
    }
    const std::vector<Case> cases = {
        {"one file larger than the disk",
         {{"Torva.app/Contents/MacOS/Torva", 12 * kMiB}},
         "Torva.app/Contents/MacOS/Torva'"},
        {"many small files that fill it together", many_small,
         "Torva.app/Contents/Resources/pack-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path src = tmp_ / "src";
        fs::remove_all(src);
        unsigned seed = 1;
        for (const auto& file : c.files) write_file(src / file.name, noise(file.size, seed++));
        fs::path archive = zip_folder(src);

        auto result = unpack_in_shell(
            {"unshare", "-m"}, "mount -t tmpfs -o size=8m tmpfs \"$(dirname \"$2\")\" || exit",
            archive, disk / "out");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("cannot extract entry '" + c.named), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    }
}

TEST_F(Ditto, fails_when_a_file_outgrows_the_file_size_limit_and_names_the_file) {
    // With SIGXFSZ ignored, as a parent may leave it, the limit shows as a failed write rather
    // than as a signal, and must not pass for a warning. The shell counts in 512-byte blocks.
    fs::path src = tmp_ / "src";
    write_file(src / "Torva.app/Contents/MacOS/Torva", noise(2 * kMiB, 7));
    fs::path archive = zip_folder(src);

    auto result = unpack_in_shell({}, "ulimit -f 1024 && trap '' XFSZ", archive, tmp_ / "dest");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("cannot extract entry 'Torva.app/Contents/MacOS/Torva'"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
}

TEST_F(Ditto, dies_with_the_process_that_started_it) {
    // The shell stands in for the launcher. The archive is a FIFO that holds the unpacker in
    // open() or read() for as long as we like, so it is surely running when the shell is killed.
    fs::path fifo = tmp_ / "never-written.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    fs::path pid_file = tmp_ / "ditto.pid";
    const std::string script =
        "\"$0\" -x -k \"$1\" \"$2\" 2>/dev/null &\n"
        "echo $! > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"\n"
        "wait";
    const std::string dest = (tmp_ / "dest").string();
    ReapedOnExit shell{::fork()};
    ASSERT_GE(shell.pid, 0);
    if (shell.pid == 0) {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), kDitto.c_str(), fifo.c_str(), dest.c_str(),
                pid_file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }));
    GoneOnExit unpacker{std::stoi(read_file(pid_file))};

    // Opening the write end succeeds only once the unpacker has the read end, so it is running
    // its own code by then. Holding it open without writing keeps it waiting for data.
    ASSERT_TRUE(wait_until([&] {
        unpacker.fifo_writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return unpacker.fifo_writer >= 0;
    }));
    std::ifstream comm("/proc/" + std::to_string(unpacker.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    ASSERT_EQ(name, "ditto");

    shell.kill_and_reap();
    EXPECT_TRUE(wait_until([&] { return process_is_gone(unpacker.pid); }))
        << "the unpacker outlived the process that started it";
}

}  // namespace
}  // namespace torva

#include "io/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "io/fd_io.hpp"
#include "io/file_lock.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

using namespace std::chrono_literals;

// How long a wait that must see the child end may take: far beyond what any case needs, so that
// only a wait that never notices the end runs into it.
constexpr std::chrono::milliseconds kLongEnough = 20s;

// More than any case says, so that a case sees everything.
constexpr std::size_t kKeepAll = std::size_t{4} << 20;

enum class Watch { pidfd, without_pidfd };

void PrintTo(Watch watch, std::ostream* out) {
    *out << (watch == Watch::pidfd ? "pidfd" : "without_pidfd");
}

// A reaped child leaves nothing behind under its id; a zombie would still answer.
bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class ChildWait : public ::testing::TestWithParam<Watch> {
  protected:
    ChildWait() {
        if (GetParam() == Watch::without_pidfd) pidfds_off.emplace();
    }

    // A shell running `script` in a session of its own, so that everything it starts can be
    // ended together afterwards.
    ChildProcess start(const std::string& script, StderrTo stderr_to = StderrToPipe{}) {
        SpawnOptions options{"/bin/sh", {"-c", script}};
        options.session = SessionMode::new_session;
        options.stderr_to = stderr_to;
        auto spawned = ChildProcess::spawn(options);
        EXPECT_TRUE(spawned.ok());
        ChildProcess child = std::move(spawned).value();
        started.push_back(child.pid());
        // The case really is watched the way it says.
        EXPECT_EQ(child.pidfd() >= 0, GetParam() == Watch::pidfd);
        return child;
    }

    ~ChildWait() override {
        for (pid_t session : started) ::kill(-session, SIGKILL);
    }

    std::optional<ChildProcess::PidfdsOffForTesting> pidfds_off;
    std::vector<pid_t> started;
};

TEST_P(ChildWait, a_child_that_ends_within_the_limit_is_reaped_with_its_status_and_all_it_said) {
    enum class Before { nothing, let_it_end };
    enum class Errors { pipe, file };
    struct Case {
        const char* script;
        Before before;
        Errors errors;
        std::optional<int> code;
        int signal;
        std::string said;
    };
    const Case cases[] = {
        {"echo went wrong >&2; exit 3", Before::nothing, Errors::pipe, 3, 0, "went wrong\n"},
        {"echo dying >&2; kill -9 $$", Before::nothing, Errors::pipe, std::nullopt, SIGKILL,
         "dying\n"},
        // More than a pipe holds: a wait that did not read meanwhile would leave it blocked.
        {"head -c 1048576 /dev/zero | tr '\\0' w >&2", Before::nothing, Errors::pipe, 0, 0,
         std::string(1 << 20, 'w')},
        // Something it started keeps the stream open, so the stream's end cannot tell its end.
        {"echo leaving >&2; sleep 60 & exit 4", Before::nothing, Errors::pipe, 4, 0, "leaving\n"},
        // Written to a file of the caller's: the wait sees only the end, and the file the rest.
        {"echo into a file >&2; sleep 60 & exit 5", Before::nothing, Errors::file, 5, 0,
         "into a file\n"},
        // Ended before the wait began, with more in the pipe than one read takes.
        {"head -c 40000 /dev/zero | tr '\\0' e >&2; exit 6", Before::let_it_end, Errors::pipe, 6, 0,
         std::string(40000, 'e')},
    };
    for (const auto& c : cases) {
        test::TempDir files;
        const UniqueFd file(
            ::open((files / "errors").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.valid());
        ChildProcess child =
            c.errors == Errors::file ? start(c.script, StderrToFd{file.get()}) : start(c.script);
        if (c.before == Before::let_it_end) {
            // Waits for its end but leaves it unreaped, for wait_for to collect.
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
        }
        ErrorTail said(kKeepAll);
        auto waited = child.wait_for(kLongEnough, said);
        ASSERT_TRUE(waited.ok()) << c.script << ": " << waited.error().message();
        ASSERT_TRUE(waited->has_value()) << c.script;
        const ExitStatus& status = **waited;
        EXPECT_EQ(status.code, c.code) << c.script;
        EXPECT_EQ(WIFSIGNALED(status.raw) ? WTERMSIG(status.raw) : 0, c.signal) << c.script;
        // A child writing to a file leaves nothing for the wait to read.
        if (c.errors == Errors::file) {
            EXPECT_EQ(said.text(), "") << c.script;
            said.read_available(file.get());
        }
        EXPECT_TRUE(said.text() == c.said)
            << c.script << ": said " << said.text().size() << " bytes";
        EXPECT_TRUE(gone(child.pid())) << c.script;
    }
}

TEST_P(ChildWait, a_child_that_outlives_the_limit_runs_on_until_a_later_wait_reaps_it) {
    ChildProcess child = start("echo started >&2; exec sleep 60");
    ErrorTail said(kKeepAll);

    auto first = child.wait_for(100ms, said);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(::kill(child.pid(), 0), 0) << "still running";

    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    auto later = child.wait_for(kLongEnough, said);
    ASSERT_TRUE(later.ok()) << later.error().message();
    ASSERT_TRUE(later->has_value());
    EXPECT_TRUE(WIFSIGNALED((*later)->raw) && WTERMSIG((*later)->raw) == SIGTERM);
    EXPECT_EQ(said.text(), "started\n");
    EXPECT_TRUE(gone(child.pid()));
    // Reaped once: a further wait is refused rather than aimed at whatever has the id now.
    EXPECT_EQ(child.wait_for(0ms).error(), std::errc::no_child_process);
}

INSTANTIATE_TEST_SUITE_P(Both, ChildWait, ::testing::Values(Watch::pidfd, Watch::without_pidfd),
                         [](const auto& tested) {
                             return tested.param == Watch::pidfd ? "pidfd" : "without_pidfd";
                         });

TEST(ErrorTail, keeps_only_the_end_and_never_a_character_the_limit_split) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::size_t limit;
        std::string kept;
    };
    const Case cases[] = {
        {"under the limit", {"went ", "wrong"}, 64, "went wrong"},
        {"over it, across chunks", {"first line\n", "second", " line\n"}, 12, "second line\n"},
        {"many chunks, past twice the limit", std::vector<std::string>(10, "0123456789"), 15,
         "567890123456789"},
        {"one chunk far beyond it", {std::string(100, 'w') + "why"}, 3, "why"},
        {"a two-byte character split", {"\xc3\xa9\xc3\xa9\xc3\xa9"}, 5, "\xc3\xa9\xc3\xa9"},
        {"a four-byte character split", {"\xf0\x9f\x98\x80y"}, 4, "y"},
        // Not cut, so not repaired: bytes that were never UTF-8 stay as they came.
        {"a stray continuation byte, nothing cut", {"\xa9 stray"}, 64, "\xa9 stray"},
        {"a limit of nothing", {"all of it"}, 0, ""},
    };
    for (const auto& c : cases) {
        ErrorTail tail(c.limit);
        for (const auto& chunk : c.chunks) tail.keep(chunk);
        EXPECT_EQ(tail.text(), c.kept) << c.name;
    }
}

// A descriptor holding `bytes` to read from, and the write end that stays open meanwhile, as
// something a child started may keep it.
struct Source {
    UniqueFd reader;
    UniqueFd writer;
};

Source pipe_holding(const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Source source{UniqueFd(ends[0]), UniqueFd(ends[1])};
    EXPECT_TRUE(write_all(source.writer.get(), bytes).ok());
    return source;
}

// Read through the descriptor that wrote it, whose offset stands at the end.
Source file_holding(const std::filesystem::path& path, const std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(write_all(fd.get(), bytes).ok());
    return Source{std::move(fd), UniqueFd()};
}

TEST(ErrorTail, reads_what_a_descriptor_holds_now_without_waiting_for_its_writers) {
    test::TempDir files;
    const std::string said = std::string(100000, 'w') + "\nwhy it stopped\n";
    const std::pair<const char*, std::function<Source()>> sources[] = {
        {"a pipe", [&] { return pipe_holding(said.substr(said.size() - 60000)); }},
        {"a file", [&] { return file_holding(files / "errors", said); }},
    };
    for (const auto& [name, make] : sources) {
        const Source source = make();
        ErrorTail tail(15);
        tail.read_available(source.reader.get());
        EXPECT_EQ(tail.text(), "why it stopped\n") << name;
    }
}

// What a shell says of descriptor `fd`: whether it has it open.
std::string says_of_descriptor(int fd, std::vector<int> handed) {
    const std::string path = "/proc/$$/fd/" + std::to_string(fd);
    SpawnOptions options{"/bin/sh",
                         {"-c", "[ -e " + path + " ] && echo open >&2 || echo closed >&2"}};
    options.handed_fds = std::move(handed);
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child.ok());
    ErrorTail said(kKeepAll);
    auto ended = child->wait_for(kLongEnough, said);
    EXPECT_TRUE(ended.ok() && ended->has_value());
    return said.text();
}

TEST(ChildSpawn, only_the_child_handed_a_descriptor_gets_it_under_its_own_number) {
    test::TempDir files;
    UniqueFd fd(::open((files / "held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(says_of_descriptor(fd.get(), {fd.get()}), "open\n");
    EXPECT_EQ(says_of_descriptor(fd.get(), {}), "closed\n");
    // Ours stays close-on-exec.
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ChildSpawn, a_shared_lock_handed_to_a_child_is_held_until_the_child_ends) {
    test::TempDir files;
    const auto path = files / "game.lock";
    std::optional<ChildProcess> child;
    {
        auto ours = FileLock::try_acquire(path, LockMode::shared);
        ASSERT_TRUE(ours.ok() && ours->has_value());
        auto another = FileLock::try_acquire(path, LockMode::shared);
        ASSERT_TRUE(another.ok());
        EXPECT_TRUE(another->has_value()) << "shared holders keep only an exclusive one out";
        // Runs until the test ends it; the minute only guards against a hang.
        SpawnOptions options{"/bin/sh", {"-c", "exec sleep 60"}};
        options.handed_fds = {(*ours)->fd()};
        auto spawned = ChildProcess::spawn(options);
        ASSERT_TRUE(spawned.ok());
        child.emplace(std::move(spawned).value());
    }
    auto while_it_runs = FileLock::try_acquire(path, LockMode::exclusive);
    ASSERT_TRUE(while_it_runs.ok());
    EXPECT_FALSE(while_it_runs->has_value()) << "the child holds it after ours went";
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    ASSERT_TRUE(child->wait().ok());
    auto after = FileLock::try_acquire(path, LockMode::exclusive);
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->has_value());
}

}  // namespace
}  // namespace torva

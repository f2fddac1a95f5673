#include "io/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace torva {
namespace {

using namespace std::chrono_literals;

// How long a wait that must see the child end may take: far beyond what any case needs, so that
// only a wait that never notices the end runs into it.
constexpr std::chrono::milliseconds kLongEnough = 20s;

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
    ChildProcess start(const std::string& script) {
        SpawnOptions options{"/bin/sh", {"-c", script}};
        options.session = SessionMode::new_session;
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
    enum class Before { nothing, take_stderr, let_it_end };
    struct Case {
        const char* script;
        Before before;
        std::optional<int> code;
        int signal;
        std::string said;
    };
    const Case cases[] = {
        {"echo went wrong >&2; exit 3", Before::nothing, 3, 0, "went wrong\n"},
        {"echo dying >&2; kill -9 $$", Before::nothing, std::nullopt, SIGKILL, "dying\n"},
        // More than a pipe holds: a wait that did not read meanwhile would leave it blocked.
        {"head -c 1048576 /dev/zero | tr '\\0' w >&2", Before::nothing, 0, 0,
         std::string(1 << 20, 'w')},
        // Something it started keeps the stream open, so the stream's end cannot tell its end.
        {"echo leaving >&2; sleep 60 & exit 4", Before::nothing, 4, 0, "leaving\n"},
        // The caller reads the stream itself; the wait sees only the end.
        {"echo unheard >&2; exit 5", Before::take_stderr, 5, 0, ""},
        // Ended before the wait began, with more in the pipe than one read takes.
        {"head -c 40000 /dev/zero | tr '\\0' e >&2; exit 6", Before::let_it_end, 6, 0,
         std::string(40000, 'e')},
    };
    for (const auto& c : cases) {
        ChildProcess child = start(c.script);
        const UniqueFd taken = c.before == Before::take_stderr ? child.take_stderr() : UniqueFd();
        if (c.before == Before::let_it_end) {
            // Waits for its end but leaves it unreaped, for wait_for to collect.
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
        }
        std::string said;
        auto waited = child.wait_for(kLongEnough, [&](std::string_view chunk) { said += chunk; });
        ASSERT_TRUE(waited.ok()) << c.script << ": " << waited.error().message();
        ASSERT_TRUE(waited->has_value()) << c.script;
        const ExitStatus& status = **waited;
        EXPECT_EQ(status.code, c.code) << c.script;
        EXPECT_EQ(WIFSIGNALED(status.raw) ? WTERMSIG(status.raw) : 0, c.signal) << c.script;
        EXPECT_TRUE(said == c.said) << c.script << ": said " << said.size() << " bytes";
        EXPECT_TRUE(gone(child.pid())) << c.script;
    }
}

TEST_P(ChildWait, a_child_that_outlives_the_limit_runs_on_until_a_later_wait_reaps_it) {
    ChildProcess child = start("echo started >&2; exec sleep 60");
    std::string said;
    const OnStderr collect = [&](std::string_view chunk) { said += chunk; };

    auto first = child.wait_for(100ms, collect);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(::kill(child.pid(), 0), 0) << "still running";

    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    auto later = child.wait_for(kLongEnough, collect);
    ASSERT_TRUE(later.ok()) << later.error().message();
    ASSERT_TRUE(later->has_value());
    EXPECT_TRUE(WIFSIGNALED((*later)->raw) && WTERMSIG((*later)->raw) == SIGTERM);
    EXPECT_EQ(said, "started\n");
    EXPECT_TRUE(gone(child.pid()));
    // Reaped once: a further wait is refused rather than aimed at whatever has the id now.
    EXPECT_EQ(child.wait_for(0ms).error(), std::errc::no_child_process);
}

INSTANTIATE_TEST_SUITE_P(Both, ChildWait, ::testing::Values(Watch::pidfd, Watch::without_pidfd),
                         [](const auto& tested) {
                             return tested.param == Watch::pidfd ? "pidfd" : "without_pidfd";
                         });

}  // namespace
}  // namespace torva

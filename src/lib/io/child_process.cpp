/*
 * Starts a program with posix_spawnp and waits for its end while draining its error pipe. spawn
 * prepares descriptors, signals, arguments and environment, and hands the pid, a process
 * descriptor if there is one and the pipe's read end to a ChildProcess. wait_for then either polls
 * the process descriptor or asks at growing intervals, and both ways collect the exit through
 * reap. The reaped_ flag ensures that the pid is not waited for again once it was collected or
 * passed to the background thread.
 */
#include "io/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace torva {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How many PidfdsOffForTesting exist.
std::atomic<int> pidfds_off{0};

// Without a process descriptor an exit is looked for this often at most; the first looks come
// sooner, as a child that fails tends to fail at once.
constexpr milliseconds kFirstLook{1};
constexpr milliseconds kLatestLook{20};

constexpr std::size_t kReadSize = 16384;

// Reads errno, so it must be called before anything else can change it.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

Clock::time_point deadline_after(milliseconds limit) {
    const auto now = Clock::now();
    // Compared before adding, as now + milliseconds::max() would overflow; the farthest time point
    // stands for no deadline.
    if (limit >= std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + limit;
}

// Rounded up, so that a poll that times out has reached the deadline rather than spinning short
// of it.
int poll_timeout(Clock::time_point deadline, milliseconds most = milliseconds::max()) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    // A passed deadline gives 0, since poll takes a negative timeout as forever. One beyond
    // INT_MAX milliseconds is cut short, and the caller's loop polls again.
    left = std::clamp(left, milliseconds{0}, std::min(most, milliseconds{INT_MAX}));
    return static_cast<int>(left.count());
}

// Our environment with the extra variables set on top, replacing same-named ones.
std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extra_name, value] : options.extra_env)
            replaced = replaced || extra_name == name;
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : options.extra_env) env.emplace_back(name + '=').append(value);
    return env;
}

// The null-terminated array that exec expects. It points into `texts`, which must outlive it and
// stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
};

// On Linux a raw status of 768 (3 << 8) gives code 3, while 9, an end by SIGKILL, gives no code.
ExitStatus exit_status_from(int raw) {
    ExitStatus status{raw, std::nullopt};
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw) & 0xff;
    return status;
}

}  // namespace

std::string exit_code_text(const ExitStatus& status) {
    return status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
}

Result<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnOptions& options) {
    UniqueFd read_end;
    UniqueFd write_end;
    int child_stderr = -1;
    if (const auto* given = std::get_if<StderrToFd>(&options.stderr_to)) {
        child_stderr = given->fd;
    } else {
        int pipe_fds[2];
        // Close-on-exec keeps both ends out of other children; this child gets its copy through
        // the dup2 below.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return err(last_error());
        read_end = UniqueFd(pipe_fds[0]);
        // Closed when spawn returns. If we kept a write end open, the pipe would never reach its
        // end for our reader.
        write_end = UniqueFd(pipe_fds[1]);
        child_stderr = write_end.get();
    }

    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), child_stderr, STDERR_FILENO);
    // A descriptor put onto its own number loses close-on-exec in the child alone.
    for (int fd : options.handed_fds) ::posix_spawn_file_actions_adddup2(actions.get(), fd, fd);
    if (options.working_dir)
        ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str());

    SpawnAttributes attributes;
    // Blocked and ignored signals survive exec, so without these flags the child would inherit the
    // calling thread's mask and any ignored SIGPIPE or SIGXFSZ.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.session == SessionMode::new_session) flags |= POSIX_SPAWN_SETSID;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    ::posix_spawnattr_setflags(attributes.get(), flags);

    std::vector<std::string> argv_texts{options.program};
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    auto env_texts = child_environment(options);
    // Taken only once both text vectors are complete, as growing them could move the strings.
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, options.program.c_str(), actions.get(), attributes.get(),
                            argv.data(), envp.data());
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) return err(std::error_code(rc, std::generic_category()));

    UniqueFd pidfd;
#ifdef SYS_pidfd_open
    // Fails on kernels before 5.3; wait_for then does without.
    if (pidfds_off.load() == 0)
        pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    return ChildProcess(pid, std::move(pidfd), std::move(read_end));
}

ChildProcess::PidfdsOffForTesting::PidfdsOffForTesting() {
    // A count rather than a flag, so that overlapping instances work: descriptors come back when
    // the last one is gone.
    ++pidfds_off;
}

ChildProcess::PidfdsOffForTesting::~PidfdsOffForTesting() {
    --pidfds_off;
}

// The source is left with no pid and marked reaped, so its destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      pidfd_(std::move(other.pidfd_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) release_to_reaper();
}

Result<ExitStatus, std::error_code> ChildProcess::wait() {
    // Without WNOHANG, waitpid does not return 0, so a successful reap holds a status here. The
    // error pipe is not read meanwhile; a child that may fill it needs wait_for.
    TORVA_TRY_ASSIGN(status, reap(0));
    return *status;
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::reap(int options) {
    // Once reaped, the id may already belong to another child of ours.
    if (pid_ <= 0 || reaped_) return err(std::error_code(ECHILD, std::generic_category()));
    int raw = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid_, &raw, options);
    } while (rc < 0 && errno == EINTR);
    // reaped_ stays false on failure, so the destructor still hands the child over.
    if (rc < 0) return err(last_error());
    if (rc == 0) return std::optional<ExitStatus>();
    reaped_ = true;
    return std::optional(exit_status_from(raw));
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_for(milliseconds limit,
                                                                          ErrorTail& errors) {
    // Fixed once, so that interruptions and reads do not stretch the limit.
    const auto deadline = deadline_after(limit);
    if (pidfd_.valid()) return wait_on_pidfd(deadline, errors);
    return wait_by_asking(deadline, errors);
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_for(milliseconds limit) {
    // With a limit of 0 the pipe is still drained, but each piece is dropped as soon as it is
    // added.
    ErrorTail forgotten(0);
    return wait_for(limit, forgotten);
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_on_pidfd(Deadline deadline,
                                                                               ErrorTail& errors) {
    for (;;) {
        pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {stderr_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, poll_timeout(deadline));
        if (ready < 0 && errno != EINTR) return err(last_error());
        // Tests for any event, since a pipe whose writers have all gone may report only POLLHUP.
        if (ready > 0 && fds[1].revents != 0) read_stderr(errors);
        if (ready > 0 && fds[0].revents != 0) {
            // The descriptor turns readable when the child ends, so this does not wait. What is
            // left in the pipe is taken afterwards.
            TORVA_TRY_ASSIGN(status, reap(0));
            errors.read_available(stderr_.get());
            return status;
        }
        // Checked after reading too, so that a child that never stops talking still lets the
        // wait end at its limit.
        if (Clock::now() >= deadline) return std::optional<ExitStatus>();
    }
}

Result<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_by_asking(Deadline deadline,
                                                                                ErrorTail& errors) {
    milliseconds look = kFirstLook;
    for (;;) {
        // Asked before the deadline is checked, so even a limit of 0 notices a child that has
        // already ended.
        TORVA_TRY_ASSIGN(status, reap(WNOHANG));
        if (status) {
            errors.read_available(stderr_.get());
            return status;
        }
        if (Clock::now() >= deadline) return std::optional<ExitStatus>();
        // Sleeps until the next look unless the child writes; with no stream left, -1 is skipped.
        pollfd fd{stderr_.get(), POLLIN, 0};
        // The nearer of deadline and next look wins: with 5 ms left and a look of 20 ms, this
        // sleeps 5 ms.
        const int ready = ::poll(&fd, 1, poll_timeout(deadline, look));
        if (ready < 0 && errno != EINTR) return err(last_error());
        if (ready > 0 && fd.revents != 0 && read_stderr(errors) == 0) {
            // The stream just ended, which a child's end usually brings: look again at once.
            look = kFirstLook;
        } else if (ready == 0) {
            // Quiet turns lengthen the sleep from 1 ms to 2, 4, 8, 16 and then 20, where it stays.
            look = std::min(look * 2, kLatestLook);
        }
    }
}

std::size_t ChildProcess::read_stderr(ErrorTail& errors) {
    if (!stderr_.valid()) return 0;
    char buffer[kReadSize];
    // Called after poll reported the pipe, so this one read does not block.
    const ssize_t n = ::read(stderr_.get(), buffer, sizeof buffer);
    if (n > 0) {
        errors.keep(std::string_view(buffer, static_cast<std::size_t>(n)));
        return static_cast<std::size_t>(n);
    }
    // At its end nobody can write to it any more. A pipe that fails to read is treated alike:
    // there is nothing better to do with it, and polling it again would only spin.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) stderr_.reset();
    return 0;
}

void ChildProcess::release_to_reaper(std::function<void(const ExitStatus&)> on_exit) {
    if (pid_ <= 0 || reaped_) return;
    // From here the thread alone waits for the pid; a later wait on this object gives ECHILD.
    reaped_ = true;
    // Captures the pid by value, not `this`, as the object may be gone before the child ends.
    // `on_exit` therefore runs on this thread, and not at all if waitpid fails.
    std::thread([pid = pid_, on_exit = std::move(on_exit)] {
        int raw = 0;
        pid_t rc = 0;
        do {
            rc = ::waitpid(pid, &raw, 0);
        } while (rc < 0 && errno == EINTR);
        if (rc == pid && on_exit) on_exit(exit_status_from(raw));
    }).detach();
}

}  // namespace torva

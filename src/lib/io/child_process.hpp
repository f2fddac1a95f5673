#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "io/error_tail.hpp"
#include "io/unique_fd.hpp"

namespace torva {

enum class SessionMode { inherit, new_session };

// Where a child's standard error goes: a pipe that waiting for the child reads, or a descriptor of
// the caller's (an open file, the null device) of which the child gets a copy.
struct StderrToPipe {};
struct StderrToFd {
    int fd = -1;
};
using StderrTo = std::variant<StderrToPipe, StderrToFd>;

// How to start a program. Standard input is inherited and standard output goes to the null
// device.
struct SpawnOptions {
    std::string program;  // looked up on the search path when it holds no "/"
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> extra_env;  // set on top of our environment
    std::optional<std::string> working_dir;
    SessionMode session = SessionMode::inherit;
    StderrTo stderr_to = StderrToPipe{};
    // Descriptors of ours (close-on-exec, as all are) that the child keeps open under the same
    // numbers; no other child gets them.
    std::vector<int> handed_fds;
};

// How a child ended: `code` holds the exit value's low 8 bits, or nothing when a signal ended it.
struct ExitStatus {
    int raw = 0;
    std::optional<int> code;
};

// "Some(3)" for an exit code, "None" for an end by signal.
std::string exit_code_text(const ExitStatus& status);

// One started child. Whoever owns it must see it reaped: waiting does that, and a child dropped
// unreaped is handed to a background reaper so it never lingers as a zombie.
//
// Its end is watched through a process descriptor where the kernel has them (Linux 5.3 on), and
// otherwise by asking for its exit at short intervals; both notice an end promptly, and neither
// touches signal handling, which belongs to the whole program and its threads.
class ChildProcess {
  public:
    [[nodiscard]] static Result<ChildProcess, std::error_code> spawn(const SpawnOptions& options);

    // While one exists, children are started without a process descriptor and so are watched
    // exactly as on a system that has none; lets the tests run that way here.
    class PidfdsOffForTesting {
      public:
        PidfdsOffForTesting();
        ~PidfdsOffForTesting();
        PidfdsOffForTesting(const PidfdsOffForTesting&) = delete;
        PidfdsOffForTesting& operator=(const PidfdsOffForTesting&) = delete;
    };

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The process descriptor wait_for watches, or -1 without one (no kernel support, or
    // PidfdsOffForTesting); wait_for works either way.
    [[nodiscard]] int pidfd() const { return pidfd_.get(); }
    // Blocks until the child ends.
    Result<ExitStatus, std::error_code> wait();
    // Waits until the child ends or `limit` passes, reading its error pipe (when it writes to
    // one) meanwhile, so a talkative child never blocks on a full pipe, and keeping the end of
    // it in `errors`. Gives the exit status when the child ended, then reaped and with all it
    // wrote before its end kept; nothing when it is still running. Once the child has ended only
    // what is in the pipe is taken: whatever it started may hold the pipe open for long, and is
    // not waited for. A limit too far to reach, such as milliseconds::max(), waits for the end.
    Result<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds limit,
                                                                ErrorTail& errors);
    // The same, forgetting what the child writes.
    Result<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds limit);
    // Lets the child run on; a background thread collects its exit and then calls `on_exit`.
    void release_to_reaper(std::function<void(const ExitStatus&)> on_exit = {});

  private:
    using Deadline = std::chrono::steady_clock::time_point;

    ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd stderr_read)
        : pid_(pid), pidfd_(std::move(pidfd)), stderr_(std::move(stderr_read)) {}

    Result<std::optional<ExitStatus>, std::error_code> wait_on_pidfd(Deadline deadline,
                                                                     ErrorTail& errors);
    Result<std::optional<ExitStatus>, std::error_code> wait_by_asking(Deadline deadline,
                                                                      ErrorTail& errors);
    // waitpid with `options`; nothing when WNOHANG found the child still running.
    Result<std::optional<ExitStatus>, std::error_code> reap(int options);
    // One read of the error pipe, kept in `errors`; closes the pipe at its end. The number of
    // bytes read.
    std::size_t read_stderr(ErrorTail& errors);

    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd pidfd_;
    UniqueFd stderr_;  // the read end of the child's error pipe, when it writes to one
};

}  // namespace torva

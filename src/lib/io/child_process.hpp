#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "io/unique_fd.hpp"

namespace torva {

enum class SessionMode { inherit, new_session };

// How to start a program. Standard input is inherited, standard output goes to the null device
// and standard error to a pipe the caller reads.
struct SpawnOptions {
    std::string program;  // looked up on the search path when it holds no "/"
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> extra_env;  // set on top of our environment
    std::optional<std::string> working_dir;
    SessionMode session = SessionMode::inherit;
};

// How a child ended: `code` holds the exit value's low 8 bits, or nothing when a signal ended it.
struct ExitStatus {
    int raw = 0;
    std::optional<int> code;
};

// Keeps reading `fd` to its end in a small process of its own, detached from ours, so that whoever
// writes to it never blocks on a full pipe or dies of a closed one, even after we exit.
void drain_in_background(UniqueFd fd);

// "Some(3)" for an exit code, "None" for an end by signal.
std::string exit_code_text(const ExitStatus& status);

// Receives each piece of a child's error output as it arrives.
using OnStderr = std::function<void(std::string_view chunk)>;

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
    // The read end of the child's standard error; the caller owns it from then on. Empty once
    // wait_for has read the stream to its end.
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Blocks until the child ends.
    Result<ExitStatus, std::error_code> wait();
    // Waits until the child ends or `limit` passes, handing what it writes to its standard error
    // (unless taken) to `on_stderr` meanwhile, so a talkative child never blocks on a full pipe.
    // Gives the exit status when the child ended, then reaped and with everything it wrote before
    // its end handed over; nothing when it is still running. A limit too far to reach, such as
    // milliseconds::max(), waits for the end.
    Result<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds limit,
                                                                const OnStderr& on_stderr = {});
    // Lets the child run on; a background thread collects its exit and then calls `on_exit`.
    void release_to_reaper(std::function<void(const ExitStatus&)> on_exit = {});

  private:
    using Deadline = std::chrono::steady_clock::time_point;

    ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd stderr_read)
        : pid_(pid), pidfd_(std::move(pidfd)), stderr_(std::move(stderr_read)) {}

    Result<std::optional<ExitStatus>, std::error_code> wait_on_pidfd(Deadline deadline,
                                                                     const OnStderr& on_stderr);
    Result<std::optional<ExitStatus>, std::error_code> wait_by_asking(Deadline deadline,
                                                                      const OnStderr& on_stderr);
    // waitpid with `options`; nothing when WNOHANG found the child still running.
    Result<std::optional<ExitStatus>, std::error_code> reap(int options);
    // One read of the error stream, at most `most` bytes, handed over; closes the stream at its
    // end. The number of bytes read.
    std::size_t read_stderr(const OnStderr& on_stderr, std::size_t most);
    // Hands over what the ended child left in the pipe, without waiting for anyone else who may
    // still hold the stream open.
    void read_left_in_pipe(const OnStderr& on_stderr);

    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd pidfd_;
    UniqueFd stderr_;
};

}  // namespace torva

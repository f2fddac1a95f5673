#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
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

// One started child. Whoever owns it must see it reaped: waiting does that, and a child dropped
// unreaped is handed to a background reaper so it never lingers as a zombie.
class ChildProcess {
  public:
    [[nodiscard]] static Result<ChildProcess, std::error_code> spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Readable once the child has ended; -1 where the kernel has no process descriptors.
    [[nodiscard]] int pidfd() const { return pidfd_.get(); }
    // The read end of the child's standard error; the caller owns it from then on.
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Blocks until the child ends.
    Result<ExitStatus, std::error_code> wait();
    // Lets the child run on; a background thread collects its exit and then calls `on_exit`.
    void release_to_reaper(std::function<void(const ExitStatus&)> on_exit = {});

  private:
    ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd stderr_read)
        : pid_(pid), pidfd_(std::move(pidfd)), stderr_(std::move(stderr_read)) {}

    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd pidfd_;
    UniqueFd stderr_;
};

}  // namespace torva

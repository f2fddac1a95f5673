#include "io/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace torva {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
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
    for (const auto& [name, value] : options.extra_env) env.push_back(name + "=" + value);
    return env;
}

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

ExitStatus exit_status_from(int raw) {
    ExitStatus status{raw, std::nullopt};
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw) & 0xff;
    return status;
}

}  // namespace

void drain_in_background(UniqueFd fd) {
    if (!fd.valid()) return;
    pid_t middle = ::fork();
    if (middle == 0) {
        // Only async-signal-safe calls from here on: the parent may have had other threads.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        const int keep = fd.get();
        if (keep > 0) ::syscall(SYS_close_range, 0U, static_cast<unsigned>(keep - 1), 0U);
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U);
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(keep, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            ::_exit(0);
        }
    }
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string exit_code_text(const ExitStatus& status) {
    return status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
}

Result<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnOptions& options) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return err(last_error());
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
    if (options.working_dir)
        ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str());

    SpawnAttributes attributes;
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
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, options.program.c_str(), actions.get(), attributes.get(),
                            argv.data(), envp.data());
    if (rc != 0) return err(std::error_code(rc, std::generic_category()));

    // Without a pidfd the timed wait falls back to a waiter thread; both wait without spinning.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return ChildProcess(pid, std::move(pidfd), std::move(read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      pidfd_(std::move(other.pidfd_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) release_to_reaper();
}

Result<ExitStatus, std::error_code> ChildProcess::wait() {
    int raw = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid_, &raw, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return err(last_error());
    reaped_ = true;
    return exit_status_from(raw);
}

void ChildProcess::release_to_reaper(std::function<void(const ExitStatus&)> on_exit) {
    if (pid_ <= 0 || reaped_) return;
    reaped_ = true;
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

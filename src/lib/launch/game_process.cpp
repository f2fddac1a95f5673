#include "launch/game_process.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/utf8.hpp"
#include "io/child_process.hpp"

namespace torva {

namespace {

using Clock = std::chrono::steady_clock;

// Enough for any real early-exit message; a flood beyond it is still read, not kept.
constexpr std::size_t kKeptErrorOutput = 4 << 20;

// What the game wrote to its error stream, read as it arrives.
struct ErrorOutput {
    std::string text;
    bool closed = false;

    void keep(std::string_view chunk) {
        if (text.size() < kKeptErrorOutput) text.append(chunk);
    }

    void read_from(int fd) {
        char buffer[16384];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) keep(std::string_view(buffer, static_cast<size_t>(n)));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) closed = true;
    }
};

int millis_until(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// The rest of the output of a game that ended, waiting briefly for any child of the game that
// still holds the stream open.
void read_rest(int errors, ErrorOutput& out) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!out.closed) {
        pollfd fd{errors, POLLIN, 0};
        if (::poll(&fd, 1, millis_until(deadline)) <= 0) return;
        out.read_from(errors);
    }
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

SpawnOptions game_spawn_options(const GameStart& start) {
    SpawnOptions options;
    options.program = start.program.string();
    if (start.server && !start.server->host.empty()) {
        options.args.push_back(start.server->host + ":" + std::to_string(start.server->port));
    }
    options.extra_env = {{"Torva_AUTH_TOKEN", start.ticket}, {"QVZ_AUTH_TOKEN", start.ticket}};
    options.working_dir = "/";
    options.session = SessionMode::new_session;
    return options;
}

}  // namespace

Status start_game(const GameStart& start, GameWatch& watch) {
    auto spawned = ChildProcess::spawn(game_spawn_options(start));
    if (!spawned.ok())
        return LauncherError::launch("spawn failed: " + os_error_text(spawned.error()));
    ChildProcess child = std::move(spawned).value();

    // The error stream is read meanwhile, so a talkative game cannot block on a full pipe.
    ErrorOutput output;
    auto waited = child.wait_for(start.watch, [&](std::string_view chunk) { output.keep(chunk); });
    const std::optional<ExitStatus> ended = waited.ok() ? waited.value() : std::nullopt;
    UniqueFd errors = child.take_stderr();
    output.closed = !errors.valid();
    if (ended && ended->raw == 0) {
        drain_in_background(std::move(errors));
        return ok_status();
    }
    if (!ended) {
        // Alive, or not waitable: it runs on by itself.
        drain_in_background(std::move(errors));
        child.release_to_reaper(watch.running());
        return ok_status();
    }
    read_rest(errors.get(), output);
    const std::string message = is_valid_utf8(output.text) ? trimmed(output.text) : std::string();
    return LauncherError::launch("exited early (status=" + exit_code_text(*ended) +
                                 "): " + message);
}

}  // namespace torva

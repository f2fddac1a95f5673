#include "launch/game_process.hpp"

#include "core/utf8.hpp"
#include "io/child_process.hpp"
#include "io/error_tail.hpp"
#include "launch/game_error_log.hpp"

namespace torva {

namespace {

// Enough for any real early-exit message; of a flood only the end is kept.
constexpr std::size_t kKeptErrorOutput = 4 << 20;

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

SpawnOptions game_spawn_options(const GameStart& start, int error_log) {
    SpawnOptions options;
    options.program = start.program.string();
    if (start.server && !start.server->host.empty()) {
        options.args.push_back(start.server->host + ":" + std::to_string(start.server->port));
    }
    // Game builds read the ticket under one name or the other, and the launcher cannot tell
    // which an installed build expects: both are set, so any build finds it. They carry the same
    // one-time text, so the second name exposes nothing the first does not.
    options.extra_env = {{"Torva_AUTH_TOKEN", start.ticket}, {"QVZ_AUTH_TOKEN", start.ticket}};
    options.working_dir = "/";
    options.session = SessionMode::new_session;
    options.stderr_to = StderrToFd{error_log};
    if (start.hold) options.handed_fds.push_back(start.hold->fd());
    return options;
}

// What a game that ended within the watch said, as the page is shown it: text or nothing.
std::string early_exit_output(ErrorTail& output, const GameErrorLog& log) {
    output.read_available(log.ours.get());
    std::string text = output.text();
    return is_valid_utf8(text) ? trimmed(text) : std::string();
}

}  // namespace

Status start_game(GameStart start, GameWatch& watch) {
    GameErrorLog log = open_game_error_log(start.logs_dir);
    auto spawned = ChildProcess::spawn(game_spawn_options(start, log.game_end.get()));
    // The game has its own copies: ours would only keep the file open, and the builds locked,
    // after the game is gone.
    log.game_end.reset();
    start.hold.reset();
    // A game that never started takes no name: its unused file goes, the last game's log stays.
    if (!spawned.ok())
        return LauncherError::launch("spawn failed: " + os_error_text(spawned.error()));
    log.name.take_name();
    ChildProcess child = std::move(spawned).value();

    ErrorTail output(kKeptErrorOutput);
    auto waited = child.wait_for(start.watch, output);
    const std::optional<ExitStatus> ended = waited.ok() ? waited.value() : std::nullopt;
    if (ended && ended->raw == 0) return ok_status();
    if (!ended) {
        // Alive, or not waitable: it runs on by itself.
        KeptLog kept{std::move(log.ours), start.log_bound, start.log_check_every};
        child.release_to_reaper(watch.running(std::move(kept)));
        return ok_status();
    }
    return LauncherError::launch("exited early (status=" + exit_code_text(*ended) +
                                 "): " + early_exit_output(output, log));
}

}  // namespace torva

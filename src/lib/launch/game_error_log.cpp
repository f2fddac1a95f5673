#include "launch/game_error_log.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "core/error.hpp"
#include "io/file_io.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

Outcome<GameErrorLog> create_in(const fs::path& logs_dir) {
    std::error_code code;
    fs::create_directories(logs_dir, code);
    if (code) return LauncherError::io(code);
    const fs::path log = logs_dir / kGameErrorLogName;
    TORVA_TRY_ASSIGN(made, create_unique_file(fs::path(log.string() + ".")));
    // Opened before the rename, so that it is this launch's file whatever replaces the name next.
    UniqueFd ours(::open(made.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!ours.valid() || std::rename(made.path.c_str(), log.c_str()) != 0) {
        const int failure = errno;
        fs::remove(made.path, code);
        return LauncherError::io_errno(failure);
    }
    return GameErrorLog{std::move(made.fd), std::move(ours)};
}

}  // namespace

GameErrorLog open_game_error_log(const std::optional<fs::path>& logs_dir) {
    if (logs_dir) {
        if (auto made = create_in(*logs_dir); made.ok()) return std::move(made).value();
    }
    return GameErrorLog{UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), UniqueFd()};
}

}  // namespace torva

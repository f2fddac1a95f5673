#include "launch/game_error_log.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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
    // The rename comes only once the game runs, too late to go without the log: what would
    // refuse it is looked for first.
    if (fs::is_directory(fs::symlink_status(log, code))) return LauncherError::io_errno(EISDIR);
    TORVA_TRY_ASSIGN(made, create_unique_file(fs::path(log.string() + ".")));
    PendingLogName name(made.path, log);
    // Every write the game makes lands at the end, wherever the end is after its front was
    // dropped (see keep_log_end).
    const int flags = ::fcntl(made.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(made.fd.get(), F_SETFL, flags | O_APPEND) != 0)
        return LauncherError::io_errno(errno);
    // Opened before the rename, so that it is this launch's file whatever replaces the name next;
    // for reading what an early exit said, and for dropping the front of a long log.
    UniqueFd ours(::open(made.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!ours.valid()) return LauncherError::io_errno(errno);
    return GameErrorLog{std::move(made.fd), std::move(ours), std::move(name)};
}

}  // namespace

PendingLogName::PendingLogName(PendingLogName&& other) noexcept
    : temporary_(std::exchange(other.temporary_, std::nullopt)), name_(std::move(other.name_)) {}

PendingLogName& PendingLogName::operator=(PendingLogName&& other) noexcept {
    if (this != &other) {
        remove();
        temporary_ = std::exchange(other.temporary_, std::nullopt);
        name_ = std::move(other.name_);
    }
    return *this;
}

PendingLogName::~PendingLogName() {
    remove();
}

void PendingLogName::take_name() {
    if (!temporary_) return;
    if (std::rename(temporary_->c_str(), name_.c_str()) == 0) {
        temporary_.reset();
        return;
    }
    remove();
}

void PendingLogName::remove() {
    if (!temporary_) return;
    std::error_code ignored;
    fs::remove(*temporary_, ignored);
    temporary_.reset();
}

GameErrorLog open_game_error_log(const std::optional<fs::path>& logs_dir) {
    if (logs_dir) {
        if (auto made = create_in(*logs_dir); made.ok()) return std::move(made).value();
    }
    return GameErrorLog{UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), UniqueFd(), {}};
}

}  // namespace torva

/*
 * Keeps running games and build changes apart through one lock file, taken shared for a game and
 * exclusively for a change. Both sides must go through game_lock_path, since locks on different
 * files would not exclude each other.
 */
#include "install/installed/game_hold.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

Outcome<fs::path> game_lock_path(const AppContext& context) {
    TORVA_TRY_ASSIGN(app_data, context.folders.app_data_dir());
    std::error_code code;
    // A folder that already exists is not an error.
    fs::create_directories(app_data, code);
    if (code) return LauncherError::io(code);
    return app_data / "game.lock";
}

}  // namespace

Outcome<FileLock> hold_for_game(const AppContext& context) {
    TORVA_TRY_ASSIGN(path, game_lock_path(context));
    // Shared holds do not exclude one another, so several games can run at once.
    TORVA_TRY_ASSIGN(lock, FileLock::try_acquire(path, LockMode::shared));
    if (!lock) return LauncherError::launch("the game is being installed or removed; wait for it");
    return std::move(*lock);
}

Outcome<FileLock> keep_games_out(const AppContext& context, BuildChange change) {
    TORVA_TRY_ASSIGN(path, game_lock_path(context));
    TORVA_TRY_ASSIGN(lock, FileLock::try_acquire(path, LockMode::exclusive));
    if (!lock) {
        return LauncherError::install(change == BuildChange::update
                                          ? "the game is running; close it to update"
                                          : "the game is running; close it to remove it");
    }
    return std::move(*lock);
}

}  // namespace torva

/*
 * Takes the lock file of an install or uninstall without waiting for it, creating its folder
 * first; the lock is the caller's to keep until the work is over.
 */
#include "install/installed/install_lock.hpp"

namespace torva {

Outcome<FileLock> lock_installation(const AppContext& context) {
    TORVA_TRY_ASSIGN(app_data, context.folders.app_data_dir());
    std::error_code code;
    std::filesystem::create_directories(app_data, code);
    if (code) return LauncherError::io(code);
    TORVA_TRY_ASSIGN(lock, FileLock::try_acquire(app_data / "install.lock"));
    if (!lock) return LauncherError::install("another install is running");
    return std::move(*lock);
}

}  // namespace torva

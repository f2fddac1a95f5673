/*
 * Takes an advisory flock on a file without waiting and ties it to the returned FileLock's
 * descriptor.
 */
#include "io/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace torva {

Outcome<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path,
                                                       LockMode mode) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return LauncherError::io_errno(errno);
    int rc = 0;
    do {
        rc = ::flock(fd.get(), (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Someone else holds the lock: an empty optional, not an error. The descriptor opened here
        // is closed on return.
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return LauncherError::io_errno(errno);
    }
    return std::optional<FileLock>(FileLock(std::move(fd)));
}

}  // namespace torva

#include "io/log_end.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace torva {

namespace {

int allocate(int fd, int mode, off_t length) {
    int rc = 0;
    do {
        rc = ::fallocate(fd, mode, 0, length);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace

Status keep_log_end(int fd, const LogBound& bound) {
    struct stat file {};
    struct statvfs volume {};
    if (::fstat(fd, &file) != 0 || ::fstatvfs(fd, &volume) != 0)
        return LauncherError::io_errno(errno);
    const auto size = static_cast<std::uint64_t>(file.st_size);
    if (size <= bound.trim_at || size <= bound.keep) return ok_status();
    const std::uint64_t block = volume.f_bsize > 0 ? volume.f_bsize : 4096;
    // A collapse takes whole blocks and must leave the end of the file where it is, so writers
    // appending meanwhile only ever add to what stays.
    const std::uint64_t front = (size - bound.keep) / block * block;
    if (front == 0) return ok_status();
    const int collapsed = allocate(fd, FALLOC_FL_COLLAPSE_RANGE, static_cast<off_t>(front));
    if (collapsed == 0) return ok_status();
    if (collapsed != EOPNOTSUPP && collapsed != EINVAL) return LauncherError::io_errno(collapsed);
    const int punched = allocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                 static_cast<off_t>(size - bound.keep));
    if (punched != 0) return LauncherError::io_errno(punched);
    return ok_status();
}

}  // namespace torva

#include "io/file_placement.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io/fd_io.hpp"
#include "io/unique_fd.hpp"

namespace torva {

namespace {

constexpr unsigned kPermissionBits = 07777;

Outcome<UniqueFd> open_source(const std::filesystem::path& from) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return LauncherError::io_errno(errno);
    return in;
}

Outcome<UniqueFd> create_target(const PlaceFile& request) {
    UniqueFd out(
        ::open(request.to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return LauncherError::io_errno(errno);
    return out;
}

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

Status read_and_write(int in, int out) {
    std::string block(kCopyBlock, '\0');
    for (;;) {
        ssize_t got = ::read(in, block.data(), block.size());
        if (got == 0) return ok_status();
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return LauncherError::io_errno(errno);
        auto written =
            write_all(out, std::string_view(block.data(), static_cast<std::size_t>(got)));
        if (!written.ok()) return LauncherError::io(written.error());
    }
}

// The kernel copies inside itself where it can; some kernels copy only within one file system.
Status copy_bytes(int in, int out) {
    bool moved_any = false;
    for (;;) {
        ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (moved == 0) return ok_status();
        if (moved > 0) {
            moved_any = true;
            continue;
        }
        if (errno == EINTR) continue;
        const bool unsupported =
            errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
        if (!moved_any && unsupported) return read_and_write(in, out);
        return LauncherError::io_errno(errno);
    }
}

Status finish_target(int out, const PlaceFile& request) {
    if (::fchmod(out, request.mode & kPermissionBits) != 0) return LauncherError::io_errno(errno);
    return ok_status();
}

// Removes a target that could not be made whole, so a second way may try the same name.
LauncherError given_up(const PlaceFile& request, LauncherError why) {
    ::unlink(request.to.c_str());
    return why;
}

bool clone_refused(int error) {
    return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY ||
           error == ENOSYS || error == EPERM;
}

bool link_refused(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP ||
           error == ENOSYS;
}

bool has_mode(int in, unsigned mode) {
    struct stat info {};
    return ::fstat(in, &info) == 0 && (info.st_mode & kPermissionBits) == (mode & kPermissionBits);
}

}  // namespace

Status copy_file_bytes(const PlaceFile& request) {
    TORVA_TRY_ASSIGN(in, open_source(request.from));
    TORVA_TRY_ASSIGN(out, create_target(request));
    if (auto copied = copy_bytes(in.get(), out.get()); !copied.ok())
        return given_up(request, copied.error());
    if (auto done = finish_target(out.get(), request); !done.ok())
        return given_up(request, done.error());
    return ok_status();
}

Outcome<Placement> place_file(const PlaceFile& request) {
    TORVA_TRY_ASSIGN(in, open_source(request.from));
    {
        TORVA_TRY_ASSIGN(out, create_target(request));
        if (::ioctl(out.get(), FICLONE, in.get()) == 0) {
            if (auto done = finish_target(out.get(), request); !done.ok())
                return given_up(request, done.error());
            return Placement::clone;
        }
        const int why = errno;
        ::unlink(request.to.c_str());
        if (!clone_refused(why)) return LauncherError::io_errno(why);
    }
    if (has_mode(in.get(), request.mode)) {
        if (::link(request.from.c_str(), request.to.c_str()) == 0) return Placement::hard_link;
        if (!link_refused(errno)) return LauncherError::io_errno(errno);
    }
    TORVA_TRY(copy_file_bytes(request));
    return Placement::copy;
}

}  // namespace torva

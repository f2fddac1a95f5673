/*
 * Places a regular file under a new name by trying a clone, then a hard link, then a byte copy.
 * Each way works from the source descriptor opened at the start, so a name that changes meanwhile
 * cannot swap in another file. A way that fails after creating the target unlinks it, since the
 * next one needs the name to be free. Only errors that mean "not possible here" lead on to the
 * next way; others end the placement.
 */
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

// Includes the setuid, setgid and sticky bits and drops the file type: 0100755 becomes 0755.
constexpr unsigned kPermissionBits = 07777;

// Without blocking, so a FIFO by that name is refused rather than waited on.
Outcome<UniqueFd> open_source(const std::filesystem::path& from) {
    // A symbolic link as the last part of the path fails the open (ELOOP) instead of being
    // followed.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!in.valid()) return LauncherError::io_errno(errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return LauncherError::io_errno(errno);
    if (!S_ISREG(info.st_mode)) return LauncherError::io(from.string() + " is not a regular file");
    return in;
}

Outcome<UniqueFd> create_target(const std::filesystem::path& to) {
    // O_EXCL makes an existing name an error, so nothing is overwritten. The file stays private to
    // its owner until finish_target sets the wanted mode.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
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
        // Null offsets make the kernel advance both descriptors' own positions, so each round goes
        // on where the last one ended, by at most 1 GiB.
        ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (moved == 0) return ok_status();
        if (moved > 0) {
            moved_any = true;
            continue;
        }
        if (errno == EINTR) continue;
        const bool unsupported =
            errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
        // The fallback is taken only while both files are still at their start; after a first
        // successful round the same errors are returned as failures.
        if (!moved_any && unsupported) return read_and_write(in, out);
        return LauncherError::io_errno(errno);
    }
}

Status finish_target(int out, unsigned mode) {
    if (::fchmod(out, mode & kPermissionBits) != 0) return LauncherError::io_errno(errno);
    return ok_status();
}

// Removes a target that could not be made whole, so a second way may try the same name.
LauncherError given_up(const std::filesystem::path& to, LauncherError why) {
    ::unlink(to.c_str());
    return why;
}

// Errors that mean this pair of files cannot be cloned. Others, such as ENOSPC, are returned, as a
// copy would not cure them.
bool clone_refused(int error) {
    return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY ||
           error == ENOSYS || error == EPERM;
}

bool link_refused(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP ||
           error == ENOSYS;
}

// A failed fstat counts as a different mode, which leads to a copy rather than a link.
bool has_mode(int in, unsigned mode) {
    struct stat info {};
    return ::fstat(in, &info) == 0 && (info.st_mode & kPermissionBits) == (mode & kPermissionBits);
}

// The copy reads the open source from its start, so it is the file that was opened, whatever its
// name leads to by now.
Status copy_into_new(int in, const std::filesystem::path& to, unsigned mode) {
    // This moves the position of the caller's descriptor too, as place_opened_file passes its own
    // one in.
    if (::lseek(in, 0, SEEK_SET) != 0) return LauncherError::io_errno(errno);
    TORVA_TRY_ASSIGN(out, create_target(to));
    if (auto copied = copy_bytes(in, out.get()); !copied.ok()) return given_up(to, copied.error());
    if (auto done = finish_target(out.get(), mode); !done.ok()) return given_up(to, done.error());
    return ok_status();
}

// A link is made to the name, not the open file: it must turn out to be the file opened, or it
// goes again.
Outcome<bool> linked_to_opened(const OpenedSource& from, const std::filesystem::path& to) {
    if (::linkat(from.folder, from.name, AT_FDCWD, to.c_str(), 0) != 0) {
        if (link_refused(errno)) return false;
        return LauncherError::io_errno(errno);
    }
    struct stat opened {};
    struct stat placed {};
    // Device and inode together identify a file. lstat looks at the new name itself, so a link to
    // a symbolic link does not match.
    const bool same = ::fstat(from.file, &opened) == 0 && ::lstat(to.c_str(), &placed) == 0 &&
                      opened.st_dev == placed.st_dev && opened.st_ino == placed.st_ino;
    if (same) return true;
    ::unlink(to.c_str());
    return false;
}

Outcome<Placement> place_from(const OpenedSource& from, const std::filesystem::path& to,
                              unsigned mode) {
    {
        // The block closes the empty target before a link or copy is tried under the same name.
        TORVA_TRY_ASSIGN(out, create_target(to));
        if (::ioctl(out.get(), FICLONE, from.file) == 0) {
            if (auto done = finish_target(out.get(), mode); !done.ok())
                return given_up(to, done.error());
            return Placement::clone;
        }
        // Saved first, because unlink may overwrite errno.
        const int why = errno;
        ::unlink(to.c_str());
        if (!clone_refused(why)) return LauncherError::io_errno(why);
    }
    // A source with mode 0600 wanted as 0644 is copied: a chmod through a link would change the
    // source as well.
    if (has_mode(from.file, mode)) {
        TORVA_TRY_ASSIGN(linked, linked_to_opened(from, to));
        if (linked) return Placement::hard_link;
    }
    TORVA_TRY(copy_into_new(from.file, to, mode));
    return Placement::copy;
}

}  // namespace

Status copy_file_bytes(const PlaceFile& request) {
    TORVA_TRY_ASSIGN(in, open_source(request.from));
    return copy_into_new(in.get(), request.to, request.mode);
}

Outcome<Placement> place_file(const PlaceFile& request) {
    TORVA_TRY_ASSIGN(in, open_source(request.from));
    return place_from({in.get(), AT_FDCWD, request.from.c_str()}, request.to, request.mode);
}

Outcome<Placement> place_opened_file(const PlaceOpenedFile& request) {
    return place_from(request.from, request.to, request.mode);
}

}  // namespace torva

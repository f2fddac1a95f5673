#include "io/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace torva {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Without O_NONBLOCK, opening a FIFO for reading waits for a writer that may never come.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Cleared the first time the kernel says it has no openat2 (older than 5.6, or a filter that
// refuses it), so the walk by parts is not preceded by a refused call each time.
std::atomic<bool> kernel_resolves{true};

struct Way {
    Reached reached = Reached::folder;
    UniqueFd folder;
    int error = 0;
};

Way refused(int error) {
    if (error == ENOENT || error == ENOTDIR) return {Reached::missing, {}, 0};
    if (error == ELOOP || error == EXDEV) return {Reached::through_link, {}, 0};
    return {Reached::unreadable, {}, error};
}

// Opens one folder of the way; a part that is there but is no folder says why it is not.
Way step(int at, const std::string& part) {
    UniqueFd next(::openat(at, part.c_str(), kFolderFlags));
    if (next.valid()) return {Reached::folder, std::move(next), 0};
    const int error = errno;
    struct stat info {};
    if (::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISLNK(info.st_mode) ? Way{Reached::through_link, {}, 0}
                                     : Way{Reached::missing, {}, 0};
    return refused(error);
}

Way walk_by_parts(int root, std::string_view folders) {
    UniqueFd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!at.valid()) return {Reached::unreadable, {}, errno};
    while (!folders.empty()) {
        const std::size_t slash = folders.find('/');
        const std::string part(folders.substr(0, slash));
        folders = slash == std::string_view::npos ? std::string_view() : folders.substr(slash + 1);
        Way next = step(at.get(), part);
        if (next.reached != Reached::folder) return next;
        at = std::move(next.folder);
    }
    return {Reached::folder, std::move(at), 0};
}

// The kernel walks the whole way at once and refuses any link on it, and any way out of `root`.
std::optional<Way> walk_resolved(int root, const std::string& folders) {
#ifdef SYS_openat2
    if (!kernel_resolves.load(std::memory_order_relaxed)) return std::nullopt;
    open_how how{};
    // Not O_NOFOLLOW: a link at the end would then be refused as no folder, like a file, where
    // RESOLVE_NO_SYMLINKS names it a link.
    how.flags = static_cast<std::uint64_t>(kFolderFlags & ~O_NOFOLLOW);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, root, folders.c_str(), &how, sizeof how);
    if (fd >= 0) return Way{Reached::folder, UniqueFd(static_cast<int>(fd)), 0};
    const int error = errno;
    if (error == ENOSYS || error == EPERM || error == E2BIG) {
        kernel_resolves.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    // Flags this kernel does not know: the walk by parts needs none.
    if (error == EINVAL) return std::nullopt;
    return refused(error);
#else
    (void)root;
    (void)folders;
    return std::nullopt;
#endif
}

Way walk_to_parent(int root, std::string_view folders, WayThere way) {
    if (folders.empty() || way == WayThere::part_by_part) return walk_by_parts(root, folders);
    if (auto resolved = walk_resolved(root, std::string(folders))) return std::move(*resolved);
    return walk_by_parts(root, folders);
}

Reached kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Reached::file;
    if (S_ISDIR(mode)) return Reached::folder;
    if (S_ISLNK(mode)) return Reached::link;
    return Reached::special;
}

void open_found(FoundBeneath& found) {
    const int flags = found.reached == Reached::folder ? kFolderFlags : kFileFlags;
    UniqueFd opened(::openat(found.parent.get(), found.name.c_str(), flags));
    if (!opened.valid()) {
        const int error = errno;
        // Replaced since it was looked at: answered as what it became, never followed.
        if (error == ELOOP) {
            found.reached = Reached::link;
        } else if (error == ENOENT) {
            found.reached = Reached::missing;
        } else {
            found.reached = Reached::unreadable;
            found.error = error;
        }
        return;
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) {
        found.reached = Reached::unreadable;
        found.error = errno;
        return;
    }
    found.info = info;
    found.reached = kind_of(info.st_mode);
    if (found.reached == Reached::file || found.reached == Reached::folder)
        found.opened = std::move(opened);
}

}  // namespace

Outcome<UniqueFd> open_root_folder(const std::filesystem::path& folder) {
    UniqueFd opened(::open(folder.c_str(), kFolderFlags));
    if (!opened.valid()) return LauncherError::io_errno(errno);
    return opened;
}

FoundBeneath find_beneath(int root, std::string_view relative, OpenFound open, WayThere way_there) {
    FoundBeneath found;
    const std::size_t slash = relative.rfind('/');
    const std::string_view folders =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    found.name =
        std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    Way way = walk_to_parent(root, folders, way_there);
    if (way.reached != Reached::folder) {
        found.reached = way.reached;
        found.error = way.error;
        return found;
    }
    found.parent = std::move(way.folder);
    if (::fstatat(found.parent.get(), found.name.c_str(), &found.info, AT_SYMLINK_NOFOLLOW) != 0) {
        const Way why = refused(errno);
        found.reached = why.reached;
        found.error = why.error;
        found.parent.reset();
        return found;
    }
    found.reached = kind_of(found.info.st_mode);
    const bool openable = found.reached == Reached::file || found.reached == Reached::folder;
    if (open == OpenFound::yes && openable) open_found(found);
    return found;
}

}  // namespace torva

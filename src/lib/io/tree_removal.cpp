#include "io/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/unique_fd.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kOwnerAll = S_IRWXU;
constexpr mode_t kPermissionBits = 07777;

LauncherError cannot_remove(const fs::path& path, int error_number) {
    return LauncherError::io("cannot remove " + path.string() + ": " +
                             os_error_text(std::error_code(error_number, std::generic_category())));
}

struct DirCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

// The folder `name` in `parent`, opened for listing without following a link, once its owner may
// list it, delete from it and pass through it. Whether the mode could be changed shows in what
// follows: a folder of someone else's stays as it is, and so does whatever cannot leave it.
Outcome<UniqueFd> open_to_empty(int parent, const char* name, mode_t mode, const fs::path& path) {
    if ((mode & kOwnerAll) != kOwnerAll)
        (void)::fchmodat(parent, name, (mode & kPermissionBits) | kOwnerAll, 0);
    UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return cannot_remove(path, errno);
    return folder;
}

// The names are read whole before any goes, so removing never disturbs the listing.
Outcome<std::vector<std::string>> names_in(int folder, const fs::path& path) {
    const int listed = ::dup(folder);
    if (listed < 0) return cannot_remove(path, errno);
    Listing listing(::fdopendir(listed));
    if (!listing) {
        const int reason = errno;
        ::close(listed);
        return cannot_remove(path, reason);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) return cannot_remove(path, errno);
    return names;
}

Status empty_folder(int folder, const fs::path& path);

Status remove_entry(int parent, const std::string& name, const fs::path& path) {
    struct stat seen {};
    if (::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ok_status();
        return cannot_remove(path, errno);
    }
    if (S_ISDIR(seen.st_mode)) {
        TORVA_TRY_ASSIGN(folder, open_to_empty(parent, name.c_str(), seen.st_mode, path));
        TORVA_TRY(empty_folder(folder.get(), path));
    }
    if (::unlinkat(parent, name.c_str(), S_ISDIR(seen.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT)
        return cannot_remove(path, errno);
    return ok_status();
}

Status empty_folder(int folder, const fs::path& path) {
    TORVA_TRY_ASSIGN(names, names_in(folder, path));
    for (const auto& name : names) TORVA_TRY(remove_entry(folder, name, path / name));
    return ok_status();
}

}  // namespace

Status remove_tree(const TreeRemoval& removal) {
    const fs::path& root = removal.root;
    struct stat seen {};
    if (::lstat(root.c_str(), &seen) != 0) {
        if (errno == ENOENT) return ok_status();
        return cannot_remove(root, errno);
    }
    if (!S_ISDIR(seen.st_mode)) return remove_file(root);
    {
        TORVA_TRY_ASSIGN(folder, open_to_empty(AT_FDCWD, root.c_str(), seen.st_mode, root));
        TORVA_TRY(empty_folder(folder.get(), root));
    }
    if (::rmdir(root.c_str()) == 0 || errno == ENOENT) return ok_status();
    // A mount point cannot go itself: once it is empty, everything that was below it is gone.
    if (errno == EBUSY && removal.mounted == MountedRoot::may_stay_empty) return ok_status();
    return cannot_remove(root, errno);
}

Status remove_file(const fs::path& path) {
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return ok_status();
    return cannot_remove(path, errno);
}

}  // namespace torva

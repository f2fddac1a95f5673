/*
 * Walks a tree from its root down and changes only the modes that break the rules. The root is
 * settled before the iterator opens it, and each entry before the increment that would go into it.
 * The first failure ends the walk and leaves the earlier changes in place.
 */
#include "io/private_modes.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kSharedWrite = fs::perms::group_write | fs::perms::others_write;

Status change_mode(const fs::path& path, fs::perms perms, fs::perm_options how) {
    std::error_code code;
    fs::permissions(path, perms, how | fs::perm_options::nofollow, code);
    if (code)
        return LauncherError::io("cannot set the mode of " + path.string() + ": " +
                                 os_error_text(code));
    return ok_status();
}

// Made before the walk goes into a folder, so a folder stored as 0 can still be walked.
Status settle(const fs::path& path, const fs::file_status& status) {
    if (status.type() == fs::file_type::symlink) return ok_status();
    // A folder stored as 0575 becomes 0555 here and 0755 below; `status` need not be read again
    // between, as the two steps touch different bits.
    if ((status.permissions() & kSharedWrite) != fs::perms::none)
        TORVA_TRY(change_mode(path, kSharedWrite, fs::perm_options::remove));
    if (status.type() == fs::file_type::directory &&
        (status.permissions() & fs::perms::owner_all) != fs::perms::owner_all)
        TORVA_TRY(change_mode(path, fs::perms::owner_all, fs::perm_options::add));
    return ok_status();
}

}  // namespace

Status settle_build_modes(const fs::path& root) {
    std::error_code code;
    TORVA_TRY(settle(root, fs::symlink_status(root, code)));
    fs::recursive_directory_iterator walk(root, code);
    for (; !code && walk != fs::recursive_directory_iterator(); walk.increment(code)) {
        std::error_code status_code;
        const auto status = walk->symlink_status(status_code);
        if (status_code) return LauncherError::io(status_code);
        TORVA_TRY(settle(walk->path(), status));
    }
    // A failed increment ends the loop just as the last entry does, so `code` tells the two apart.
    if (code) return LauncherError::io("cannot list " + root.string() + ": " + os_error_text(code));
    return ok_status();
}

}  // namespace torva

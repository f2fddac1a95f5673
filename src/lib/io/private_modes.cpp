#include "io/private_modes.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kSharedWrite = fs::perms::group_write | fs::perms::others_write;

Status drop_on(const fs::path& path, const fs::file_status& status) {
    if (status.type() == fs::file_type::symlink) return ok_status();
    if ((status.permissions() & kSharedWrite) == fs::perms::none) return ok_status();
    std::error_code code;
    fs::permissions(path, kSharedWrite, fs::perm_options::remove | fs::perm_options::nofollow,
                    code);
    if (code)
        return LauncherError::io("cannot set the mode of " + path.string() + ": " +
                                 os_error_text(code));
    return ok_status();
}

}  // namespace

Status drop_shared_write_permission(const fs::path& root) {
    std::error_code code;
    TORVA_TRY(drop_on(root, fs::symlink_status(root, code)));
    fs::recursive_directory_iterator walk(root, code);
    for (; !code && walk != fs::recursive_directory_iterator(); walk.increment(code)) {
        std::error_code status_code;
        const auto status = walk->symlink_status(status_code);
        if (status_code) return LauncherError::io(status_code);
        TORVA_TRY(drop_on(walk->path(), status));
    }
    if (code) return LauncherError::io("cannot list " + root.string() + ": " + os_error_text(code));
    return ok_status();
}

}  // namespace torva

#include "install/unpack/version_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "install/unpack/extract.hpp"
#include "io/file_io.hpp"
#include "io/path_exchange.hpp"
#include "io/private_modes.hpp"
#include "io/tree_removal.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// A new empty folder "{root}/{purpose}-XXXXXX", removed again with what it holds unless kept.
// The name's length does not depend on the version, which may itself be a full 255 bytes.
class ScratchFolder {
  public:
    static Outcome<ScratchFolder> create(const fs::path& root, const std::string& purpose) {
        TORVA_TRY_ASSIGN(made, create_unique_folder(root / (purpose + "-")));
        ScratchFolder folder{made};
        if (::chmod(made.c_str(), 0755) != 0) return LauncherError::io_errno(errno);
        return folder;
    }
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Only on the way out of a failure, whose own error is the one reported.
    ~ScratchFolder() {
        if (!path_.empty()) (void)remove_tree({path_});
    }

    // Removes the folder with what it now holds, and says what would not go.
    Status remove() {
        if (path_.empty()) return ok_status();
        return remove_tree({std::exchange(path_, {})});
    }

    [[nodiscard]] const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

  private:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// A failed move names both places: on a machine whose folders are links or mounts, which two
// disks met is what the player needs to know.
LauncherError move_failed(const fs::path& from, const fs::path& to, const std::error_code& why) {
    return LauncherError::io("cannot move " + from.string() + " to " + to.string() + ": " +
                             os_error_text(why));
}

Status rename_path(const fs::path& from, const fs::path& to) {
    if (auto moved = move_path(from, to); !moved.ok()) return move_failed(from, to, moved.error());
    return ok_status();
}

// Where the file system cannot swap two names: move the old build aside first, so the version
// is missing only between two renames, never after a failure.
Status swap_in_two_steps(ScratchFolder& staged, const fs::path& install_folder,
                         const fs::path& staging_root) {
    TORVA_TRY_ASSIGN(previous, ScratchFolder::create(staging_root, "previous"));
    TORVA_TRY(rename_path(install_folder, previous.path()));
    if (auto swapped = rename_path(staged.path(), install_folder); !swapped.ok()) {
        (void)rename_path(previous.path(), install_folder);
        previous.keep();
        return swapped;
    }
    staged.keep();
    return previous.remove();  // the old build
}

// Puts the staged build at the install folder's name; the staged folder's name then holds
// whatever was there before, and goes with it.
Status put_in_place(ScratchFolder& staged, const fs::path& install_folder,
                    const fs::path& staging_root) {
    std::error_code code;
    const auto existing = fs::symlink_status(install_folder, code).type();
    if (existing == fs::file_type::directory) {
        auto exchanged = exchange_paths(staged.path(), install_folder);
        if (exchanged.ok()) return ok_status();
        const int reason = exchanged.error().value();
        if (reason != EINVAL && reason != ENOSYS)
            return move_failed(staged.path(), install_folder, exchanged.error());
        return swap_in_two_steps(staged, install_folder, staging_root);
    }
    if (existing != fs::file_type::not_found) TORVA_TRY(remove_file(install_folder));
    TORVA_TRY(rename_path(staged.path(), install_folder));
    staged.keep();
    return ok_status();
}

}  // namespace

Status fill_version_folder(const VersionStaging& where, const FillStaged& fill) {
    std::error_code code;
    const fs::path versions = where.install_folder.parent_path();
    fs::create_directories(versions, code);
    if (code) return LauncherError::io(code);
    fs::create_directories(where.staging_root, code);
    if (code) return LauncherError::io(code);
    TORVA_TRY_ASSIGN(staged, ScratchFolder::create(where.staging_root, "unpack"));
    if (auto same = require_same_file_system(staged.path(), versions); !same.ok())
        return move_failed(staged.path(), where.install_folder, same.error());
    TORVA_TRY(fill(staged.path()));
    // Neither an archive's modes nor a kept file's may leave the game writable by others, nor a
    // folder of it closed to the player (the system's unpacker keeps an archive's modes).
    TORVA_TRY(settle_build_modes(staged.path()));
    // Before the record can name the new build, its bytes must be on the disk: after a power
    // cut the record may survive where unflushed files come back empty.
    TORVA_TRY(sync_file_system(staged.path()));
    TORVA_TRY(put_in_place(staged, where.install_folder, where.staging_root));
    sync_folder_entries(versions);
    return staged.remove();  // what was at the install folder before, if anything
}

Status unpack_into_version_folder(const VersionUnpack& unpack) {
    return fill_version_folder(
        {unpack.install_folder, unpack.staging_root}, [&unpack](const fs::path& staged) -> Status {
            TORVA_TRY(run_unpacker(unpack.archive, staged, unpack.platform_key, unpack.cancel));
            std::error_code ignored;
            if (unpack.archive_after == ArchiveAfterUnpack::remove)
                fs::remove(unpack.archive, ignored);
            return ok_status();
        });
}

}  // namespace torva

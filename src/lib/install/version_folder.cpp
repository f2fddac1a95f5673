/*
 * Unpacks an archive into a scratch folder beside the install folder and then renames it into
 * place. Both scratch folders, the one being filled and the one that receives the old build, share
 * the install folder's parent, so each swap is a rename within one directory. A scratch folder
 * deletes its path when it goes out of scope unless keep() was called, so every early return
 * cleans up the half-unpacked files.
 */
#include "install/version_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "install/extract.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// A new empty folder "{parent}/.{name}.{purpose}-XXXXXX", removed again unless kept.
class ScratchFolder {
  public:
    static Outcome<ScratchFolder> create(const fs::path& beside, const std::string& purpose) {
        std::string pattern =
            (beside.parent_path() / ("." + beside.filename().string() + "." + purpose + "-XXXXXX"));
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkdtemp fills in the X's in place, which is why the pattern was copied into a writable,
        // null-terminated buffer.
        if (::mkdtemp(name.data()) == nullptr) return LauncherError::io_errno(errno);
        // mkdtemp makes the folder 0700; this folder becomes the install folder itself, so it gets
        // ordinary permissions.
        if (::chmod(name.data(), 0755) != 0) return LauncherError::io_errno(errno);
        return ScratchFolder(fs::path(name.data()));
    }
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) {
        // Emptied so that only the new owner removes the folder.
        other.path_.clear();
    }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }

    [[nodiscard]] const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

  private:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

Status rename_path(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return LauncherError::io_errno(errno);
    return ok_status();
}

}  // namespace

Status unpack_into_version_folder(const fs::path& archive, const fs::path& install_folder,
                                  const std::string& platform_key) {
    std::error_code code;
    fs::create_directories(install_folder.parent_path(), code);
    if (code) return LauncherError::io(code);
    TORVA_TRY_ASSIGN(staging, ScratchFolder::create(install_folder, "partial"));
    TORVA_TRY(extract_zip(archive, staging.path(), platform_key));

    // symlink_status looks at the entry itself: a link to a directory counts as a link, so the
    // link is removed and its target left alone.
    const auto existing = fs::symlink_status(install_folder, code).type();
    if (existing != fs::file_type::not_found && existing != fs::file_type::directory) {
        fs::remove(install_folder, code);
        if (code) return LauncherError::io(code);
    }
    if (existing != fs::file_type::directory) {
        TORVA_TRY(rename_path(staging.path(), install_folder));
        staging.keep();
        return ok_status();
    }
    // The old folder is moved aside first, so the swap never leaves the version missing.
    TORVA_TRY_ASSIGN(previous, ScratchFolder::create(install_folder, "previous"));
    // rename may replace an empty directory, so the new scratch folder serves as the target.
    TORVA_TRY(rename_path(install_folder, previous.path()));
    if (auto swapped = rename_path(staging.path(), install_folder); !swapped.ok()) {
        (void)rename_path(previous.path(), install_folder);
        // Kept whether or not the old build could be moved back: if it could not, this folder
        // still holds it and must not be deleted.
        previous.keep();
        return swapped;
    }
    staging.keep();
    return ok_status();  // `previous` takes the old build with it
}

}  // namespace torva

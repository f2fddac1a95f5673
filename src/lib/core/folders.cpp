/*
 * Derives each launcher path from the user's home folder. The versions, cache and record paths
 * build on app_data_dir(), while logs_dir() starts from the home folder directly. A failure to
 * find the home folder is passed up through each of them as a path error. Nothing is cached, so
 * every call looks the home folder up again.
 */
#include "core/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace torva {

namespace fs = std::filesystem;

namespace {

Outcome<fs::path> home_from_user_database() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // The entry did not fit: double the buffer and ask again. From 16384 bytes that is at most
        // six doublings, to 1 MiB, after which ERANGE is reported like other errors.
        if (rc == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) {
            // getpwuid_r returns its error number, so the text is made from rc and not errno.
            return LauncherError::path("app_data_dir: " +
                                       std::error_code(rc, std::generic_category()).message());
        }
        break;
    }
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return LauncherError::path("app_data_dir: no home folder for the current user");
    }
    // pw_dir points into the local buffer, so it is copied into a path before returning.
    return fs::path(found->pw_dir);
}

}  // namespace

Outcome<fs::path> Folders::home_dir() {
    // An empty HOME counts as unset; otherwise the folders would become relative to the working
    // directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return fs::path(home);
    }
    return home_from_user_database();
}

Outcome<fs::path> Folders::app_data_dir() const {
    TORVA_TRY_ASSIGN(home, home_dir());
    return home / "Library" / "Application Support" / bundle_identifier_;
}

Outcome<fs::path> Folders::versions_dir() const {
    TORVA_TRY_ASSIGN(base, app_data_dir());
    return base / "versions";
}

Outcome<fs::path> Folders::cache_root_dir() const {
    TORVA_TRY_ASSIGN(base, app_data_dir());
    return base / "cache";
}

Outcome<fs::path> Folders::downloads_dir() const {
    TORVA_TRY_ASSIGN(base, cache_root_dir());
    return base / "downloads";
}

Outcome<fs::path> Folders::staging_dir() const {
    TORVA_TRY_ASSIGN(base, versions_dir());
    return base / kStagingFolderName;
}

Outcome<fs::path> Folders::former_staging_dir() const {
    TORVA_TRY_ASSIGN(base, cache_root_dir());
    return base / "staging";
}

Outcome<fs::path> Folders::install_record_path() const {
    TORVA_TRY_ASSIGN(base, app_data_dir());
    return base / "launcher.json";
}

Outcome<fs::path> Folders::installed_files_path() const {
    TORVA_TRY_ASSIGN(base, app_data_dir());
    return base / "installed-files.json";
}

Outcome<fs::path> Folders::installed_chunks_path() const {
    TORVA_TRY_ASSIGN(base, app_data_dir());
    return base / "installed-chunks.json";
}

Outcome<fs::path> Folders::logs_dir() const {
    TORVA_TRY_ASSIGN(home, home_dir());
    return home / "Library" / "Logs" / product_name_;
}

}  // namespace torva

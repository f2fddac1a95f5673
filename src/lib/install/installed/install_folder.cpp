/*
 * Decides whether a recorded install folder really lies in the versions folder. Both paths are
 * resolved on disk first and compared afterwards, because a comparison by text alone would miss a
 * link that leads elsewhere.
 */
#include "install/installed/install_folder.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

LauncherError outside(const fs::path& recorded, const fs::path& versions,
                      const std::string& detail) {
    return LauncherError::launch("the install folder " + recorded.string() +
                                 " is not inside the versions folder " + versions.string() +
                                 detail);
}

}  // namespace

bool lies_inside(const fs::path& resolved, const fs::path& root) {
    // Compares whole path components. Below /v, /v/1.2 gives "1.2" and passes; /v itself gives "."
    // and /v-old gives "../v-old", and both are refused. Paths with no relation give an empty one.
    const fs::path below = resolved.lexically_relative(root);
    return !below.empty() && *below.begin() != ".." && *below.begin() != ".";
}

Outcome<fs::path> checked_install_folder(const AppContext& context, const fs::path& recorded) {
    TORVA_TRY_ASSIGN(versions, context.folders.versions_dir());
    std::error_code code;
    // canonical fails when the path does not exist, so a missing folder on either side is refused
    // here.
    const fs::path real_versions = fs::canonical(versions, code);
    if (code) return outside(recorded, versions, ": " + os_error_text(code));
    const fs::path real_folder = fs::canonical(recorded, code);
    if (code) return outside(recorded, versions, ": " + os_error_text(code));
    if (!lies_inside(real_folder, real_versions)) {
        const bool moved = real_folder != recorded;
        return outside(recorded, versions,
                       moved ? " (it leads to " + real_folder.string() + ")" : "");
    }
    // Callers get the path that was checked, not the recorded one.
    return real_folder;
}

}  // namespace torva

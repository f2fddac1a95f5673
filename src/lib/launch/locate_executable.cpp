/*
 * Turns the executable text of an install record into one resolved program path inside the install
 * folder. The steps build on each other: locate_executable finds an entry, resolve_spawn_target
 * picks the binary when that entry is an ".app" bundle, and program_inside follows links to the
 * real file. The first two may still return a link that leads out of the build, so program_inside
 * has to come last, before anything is started.
 */
#include "launch/locate_executable.hpp"

#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "install/installed/install_folder.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// Folders are remembered by device and inode, so a link back to an ancestor is not walked twice.
using FolderId = std::pair<dev_t, ino_t>;

std::optional<struct stat> stat_following_links(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// A folder the walk may enter: a real one, or a link to one elsewhere in the build.
bool stays_in_build(const fs::path& entry, const fs::path& root) {
    std::error_code code;
    // An entry that is no link needs no check, as its parent folder was already accepted. A link
    // that cannot be resolved is refused.
    if (!fs::is_symlink(entry, code)) return true;
    const fs::path resolved = fs::canonical(entry, code);
    return !code && lies_inside(resolved, root);
}

// Every entry under `root`, in walk order: a folder's entries in listing order, then those of the
// folder pushed last, and so on.
std::vector<fs::path> walk_tree(const fs::path& root) {
    std::vector<fs::path> found;
    std::vector<fs::path> to_visit{root};
    std::set<FolderId> visited;
    if (auto info = stat_following_links(root)) visited.insert({info->st_dev, info->st_ino});
    while (!to_visit.empty()) {
        // Taking from the back gives the order: with folders a and b listed so under the root, the
        // result is a, b, everything below b, then everything below a.
        fs::path folder = std::move(to_visit.back());
        to_visit.pop_back();
        std::error_code code;
        fs::directory_iterator listing(folder, code);
        // A folder that cannot be listed is skipped, and the walk goes on with the others.
        if (code) continue;
        for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(code)) {
            if (code) break;
            fs::path entry = it->path();
            auto info = stat_following_links(entry);
            // The insert comes last, so only folders really queued count as visited. A second path
            // to the same folder is still listed in `found`, but not entered.
            if (info && S_ISDIR(info->st_mode) && stays_in_build(entry, root) &&
                visited.insert({info->st_dev, info->st_ino}).second) {
                to_visit.push_back(entry);
            }
            found.push_back(std::move(entry));
        }
    }
    return found;
}

bool is_regular_following_links(const fs::path& path) {
    auto info = stat_following_links(path);
    return info && S_ISREG(info->st_mode);
}

}  // namespace

Outcome<fs::path> locate_executable(const fs::path& root, const std::string& executable) {
    fs::path direct = root / executable;
    // Text with a folder in it, such as "bin/game", can match only here: the walk compares bare
    // file names.
    if (stat_following_links(direct)) return direct;
    for (const fs::path& entry : walk_tree(root)) {
        const std::string name = entry.filename().string();
        if (is_valid_utf8(name) && name == executable) return entry;
    }
    return LauncherError::launch("executable " + executable + " not found under " + root.string());
}

std::optional<fs::path> resolve_spawn_target(const fs::path& located) {
    if (located.extension().string() != ".app") return located;
    const fs::path binaries = located / "Contents" / "MacOS";
    const std::string stem = located.stem().string();
    // For Game.app this is Contents/MacOS/Game, which may be a link to a regular file.
    if (is_valid_utf8(stem) && is_regular_following_links(binaries / stem)) return binaries / stem;
    std::error_code code;
    fs::directory_iterator listing(binaries, code);
    if (code) return std::nullopt;
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(code)) {
        if (code) break;
        std::error_code type_code;
        // The type is read without following links, so this fallback passes over links.
        if (it->symlink_status(type_code).type() == fs::file_type::regular) return it->path();
    }
    return std::nullopt;
}

Outcome<fs::path> program_inside(const fs::path& root, const fs::path& target) {
    std::error_code code;
    const fs::path resolved = fs::canonical(target, code);
    if (code) return LauncherError::launch("spawn failed: " + os_error_text(code));
    if (!lies_inside(resolved, root))
        return LauncherError::launch(target.string() + " leads out of the install folder to " +
                                     resolved.string());
    if (!fs::is_regular_file(resolved, code))
        return LauncherError::launch(target.string() + " is not a regular file");
    // The resolved path is returned, not `target`, so the path started is the one checked.
    return resolved;
}

}  // namespace torva

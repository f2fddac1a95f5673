#include "install/installed/uninstall.hpp"

#include <filesystem>

#include "install/installed/game_hold.hpp"
#include "install/installed/install_lock.hpp"
#include "io/file_io.hpp"
#include "io/tree_removal.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

enum class Removal { whole_tree, single_file };

Status remove_if_present(const Outcome<fs::path>& where, Removal removal) {
    if (!where.ok()) return where.error();
    if (!exists_following_links(*where)) return ok_status();
    // A folder the player gave a disk of its own is a mount point, which cannot go itself:
    // once it is empty, everything of ours on it is gone.
    if (removal == Removal::whole_tree) return remove_tree({*where, MountedRoot::may_stay_empty});
    return remove_file(*where);
}

}  // namespace

Status uninstall_game(const AppContext& context) {
    // Nothing was ever installed: no folder to remove, and none to create for the lock.
    if (auto app_data = context.folders.app_data_dir();
        app_data.ok() && !exists_following_links(*app_data)) {
        return ok_status();
    }
    TORVA_TRY_ASSIGN(lock, lock_installation(context));
    TORVA_TRY_ASSIGN(no_game, keep_games_out(context, BuildChange::removal));
    TORVA_TRY(remove_if_present(context.folders.versions_dir(), Removal::whole_tree));
    TORVA_TRY(remove_if_present(context.folders.cache_root_dir(), Removal::whole_tree));
    TORVA_TRY(remove_if_present(context.folders.installed_files_path(), Removal::single_file));
    TORVA_TRY(remove_if_present(context.folders.installed_chunks_path(), Removal::single_file));
    TORVA_TRY(remove_if_present(context.folders.install_record_path(), Removal::single_file));
    return ok_status();
}

}  // namespace torva

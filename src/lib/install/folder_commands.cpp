/*
 * Opens the game's folder or the logs in the system's file viewer, turning the opener's failure
 * into a launch error.
 */
#include "install/folder_commands.hpp"

#include "io/file_io.hpp"

#include "core/utf8.hpp"
#include "install/install_state.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// The opener gets text: bytes of the path that are not UTF-8 become U+FFFD.
Status open_folder(const AppContext& context, const fs::path& folder) {
    auto opened = context.opener.open(to_utf8_lossy(folder.string()));
    if (!opened.ok()) return LauncherError::launch("open failed: " + opened.error());
    return ok_status();
}

}  // namespace

Status open_install_folder(const AppContext& context) {
    TORVA_TRY_ASSIGN(state, read_install_state(context));
    if (!state) return LauncherError::launch("not installed");
    return open_folder(context, state->install_path);
}

// Tries the logs folder, then the installed game's folder, then the launcher's data folder.
Status open_logs(const AppContext& context) {
    // A logs folder that cannot be determined is no error here; the next choice is taken.
    if (auto logs = context.folders.logs_dir(); logs.ok() && exists_following_links(*logs)) {
        return open_folder(context, *logs);
    }
    // An install state that cannot be read ends the command, while an absent one moves on.
    TORVA_TRY_ASSIGN(state, read_install_state(context));
    if (state) return open_folder(context, state->install_path);
    TORVA_TRY_ASSIGN(app_data, context.folders.app_data_dir());
    return open_folder(context, app_data);
}

}  // namespace torva

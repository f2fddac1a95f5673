/*
 * Opens one of the launcher's folders through the context's opener. Both commands take the install
 * folder from the record only after checked_install_folder has resolved and accepted it, so what
 * is opened is the resolved path, not the recorded text.
 */
#include "install/installed/folder_commands.hpp"

#include "core/file_uri.hpp"
#include "install/installed/install_folder.hpp"
#include "install/installed/install_state.hpp"
#include "io/file_io.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// The opener gets the folder as a file URI, never as text it might take for another address.
Status open_folder(const AppContext& context, const fs::path& folder) {
    auto opened = context.opener.open(file_uri(folder));
    if (!opened.ok()) return LauncherError::launch("open failed: " + opened.error());
    return ok_status();
}

}  // namespace

Status open_install_folder(const AppContext& context) {
    TORVA_TRY_ASSIGN(state, read_install_state(context));
    // The state is also empty when the recorded folder no longer exists.
    if (!state) return LauncherError::launch("not installed");
    TORVA_TRY_ASSIGN(folder, checked_install_folder(context, state->install_path));
    return open_folder(context, folder);
}

Status open_logs(const AppContext& context) {
    // A logs folder that cannot be named or does not exist is no error here; the next choice is
    // tried.
    if (auto logs = context.folders.logs_dir(); logs.ok() && exists_following_links(*logs)) {
        return open_folder(context, *logs);
    }
    TORVA_TRY_ASSIGN(state, read_install_state(context));
    if (state) {
        // A recorded folder that fails the check ends the command with that error; the application
        // data folder is only for when there is no usable record.
        TORVA_TRY_ASSIGN(folder, checked_install_folder(context, state->install_path));
        return open_folder(context, folder);
    }
    TORVA_TRY_ASSIGN(app_data, context.folders.app_data_dir());
    return open_folder(context, app_data);
}

}  // namespace torva

#pragma once

#include "core/app_context.hpp"
#include "core/error.hpp"

namespace torva {

// Shows the recorded install folder, or fails with launch "not installed".
Status open_install_folder(const AppContext& context);
// Shows the logs folder, else the install folder, else the application data folder.
Status open_logs(const AppContext& context);

}  // namespace torva

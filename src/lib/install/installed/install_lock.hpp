#pragma once

#include "core/app_context.hpp"
#include "io/file_lock.hpp"

namespace torva {

// Held for a whole install or uninstall, so two launchers (a player who started it twice) never
// write the same folders at once. The second fails at once with install "another install is
// running".
Outcome<FileLock> lock_installation(const AppContext& context);

}  // namespace torva

#pragma once

#include <filesystem>

#include "core/app_context.hpp"

namespace torva {

// Whether `resolved` lies strictly below `root` (both already resolved, links followed).
bool lies_inside(const std::filesystem::path& resolved, const std::filesystem::path& root);

// The recorded install folder, resolved (links followed, once, on both sides), when it lies
// inside the versions folder: the launcher starts games from and shows as the install only what
// it unpacked there itself. Anything else, whatever the record says, fails with the launch kind
// naming the reason.
Outcome<std::filesystem::path> checked_install_folder(const AppContext& context,
                                                      const std::filesystem::path& recorded);

}  // namespace torva

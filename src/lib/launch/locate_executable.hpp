#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace torva {

// Finds the recorded executable under the install folder: the direct join first, else the first
// entry of a depth-first walk (last-found folder first) whose name is exactly the text. The walk
// enters no link that leads out of `root`, which must be given resolved.
Outcome<std::filesystem::path> locate_executable(const std::filesystem::path& root,
                                                 const std::string& executable);

// What to start for a located path: the path itself, or for an ".app" bundle the file in its
// Contents/MacOS folder named after the bundle, else that folder's first regular file.
std::optional<std::filesystem::path> resolve_spawn_target(const std::filesystem::path& located);

// The spawn target resolved, when it is a regular file inside the resolved install folder `root`:
// a link in the build may lead elsewhere in the build, never out of it. Otherwise the launch
// kind, naming the reason.
Outcome<std::filesystem::path> program_inside(const std::filesystem::path& root,
                                              const std::filesystem::path& target);

}  // namespace torva

#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace torva {

// Takes the group's and others' write permission off `root` and everything below it (links are
// not followed; their own modes mean nothing). Whatever unpacked a build, and whatever modes its
// archive stored, only the player may change the program that receives the launch ticket.
Status drop_shared_write_permission(const std::filesystem::path& root);

}  // namespace torva

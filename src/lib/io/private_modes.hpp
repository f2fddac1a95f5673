#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace torva {

// Settles the modes of `root` and everything below it, whatever unpacked a build and whatever
// modes its archive stored (links are not followed; their own modes mean nothing):
// - the group's and others' write permission goes: only the player may change the program that
//   receives the launch ticket;
// - every folder is its owner's to list, fill and pass through: a folder its owner cannot write
//   to could never be emptied, so the build could never be removed.
Status settle_build_modes(const std::filesystem::path& root);

}  // namespace torva

#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace torva {

// Room left over what a step is known to need, for what it writes besides (folder entries,
// records, blocks part-filled): small, so that a build that fits is never refused.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{4} << 20;

// Fails with io "not enough free space to {purpose}: {needed} needed, {available} available in
// {folder}" unless the file system holding `folder` has `needed` bytes plus the margin free.
Status require_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                          std::string_view purpose);

}  // namespace torva

#pragma once

#include <filesystem>
#include <system_error>

#include "core/result.hpp"

namespace torva {

// Swaps what two paths name in one step: a crash leaves either both old names or both new ones.
// Both must exist on the same file system. Where the file system cannot swap, the error is
// EINVAL (or ENOSYS), so the caller can choose a slower way.
Result<Unit, std::error_code> exchange_paths(const std::filesystem::path& first,
                                             const std::filesystem::path& second);

}  // namespace torva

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

// Gives `from` the name `to` in one step (rename).
Result<Unit, std::error_code> move_path(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// EXDEV when the two paths lie on different file systems, where no rename between them can
// work: known before anything is written, not after a whole build has been unpacked.
Result<Unit, std::error_code> require_same_file_system(const std::filesystem::path& first,
                                                       const std::filesystem::path& second);

}  // namespace torva

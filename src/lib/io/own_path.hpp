#pragma once

#include <filesystem>
#include <system_error>

#include "core/result.hpp"

namespace torva {

// The running program's own executable, links resolved: where an installed launcher finds the
// helpers installed beside it.
Result<std::filesystem::path, std::error_code> own_executable_path();

}  // namespace torva

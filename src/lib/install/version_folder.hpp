#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace torva {

// Unpacks `archive` into a fresh staging folder beside `install_folder` and only when that
// succeeds swaps it into place. A failed unpack leaves the existing install exactly as it was.
Status unpack_into_version_folder(const std::filesystem::path& archive,
                                  const std::filesystem::path& install_folder,
                                  const std::string& platform_key);

}  // namespace torva

#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace torva {

// Unpacks a zip archive into `destination` with the platform's unpacker ("ditto -x -k" on mac).
Status run_unpacker(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const std::string& platform_key);

}  // namespace torva

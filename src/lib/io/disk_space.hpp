#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace torva {

// Bytes an unprivileged writer can still put on the file system that holds `path`.
Outcome<std::uint64_t> available_bytes(const std::filesystem::path& path);

// "1.5 GiB", "300.0 MiB", "512 bytes": sizes as a player reads them.
std::string describe_size(std::uint64_t bytes);

}  // namespace torva

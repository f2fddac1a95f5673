#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace torva {

// The total size of the files a zip archive holds once unpacked, read from its central directory
// without decompressing anything. Nothing when the archive cannot be read that way.
std::optional<std::uint64_t> unpacked_size(const std::filesystem::path& archive);

}  // namespace torva

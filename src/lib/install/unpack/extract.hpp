#pragma once

#include <filesystem>
#include <string>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"

namespace torva {

// Unpacks a zip archive into `destination` with the platform's unpacker ("ditto -x -k" on mac).
// A raised `cancel` ends the unpacker and whatever it started (its process group) and fails with
// "install: cancelled"; what it wrote is the caller's to discard.
Status run_unpacker(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const std::string& platform_key, const CancelSignal* cancel = nullptr);

}  // namespace torva

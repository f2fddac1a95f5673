#pragma once

#include <filesystem>

#include "result.hpp"

namespace torva::ditto {

struct ExtractRequest {
    std::filesystem::path archive;
    std::filesystem::path destination;  // created with its missing parents
};

// Unpacks a zip archive into the destination, refusing the first entry that could land outside
// it. On failure, what was written before stays; the caller owns the destination's cleanup.
// Changes the working folder to the destination.
Status extract_zip(const ExtractRequest& request);

}  // namespace torva::ditto

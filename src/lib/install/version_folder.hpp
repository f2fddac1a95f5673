#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace torva {

struct VersionUnpack {
    std::filesystem::path archive;
    std::filesystem::path install_folder;  // versions/{version}
    std::filesystem::path staging_root;    // on the same disk as the versions folder
    std::string platform_key;
};

// Unpacks the archive into a fresh folder under the staging root, flushes it to disk and only
// then puts it in place of the install folder in one atomic step. A failure or a crash at any
// point leaves the existing install exactly as it was, or the new one whole.
Status unpack_into_version_folder(const VersionUnpack& unpack);

}  // namespace torva

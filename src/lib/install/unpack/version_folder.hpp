#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"

namespace torva {

// What becomes of the archive once it is unpacked.
enum class ArchiveAfterUnpack {
    keep,
    // Removed before the flush: its pages still waiting to be written are then dropped, not
    // written out just to be deleted (about a third of the flush, measured on a 1 GiB build).
    remove,
};

struct VersionUnpack {
    std::filesystem::path archive;
    std::filesystem::path install_folder;  // versions/{version}
    std::filesystem::path staging_root;    // must be on the same disk as the versions folder
    std::string platform_key;
    ArchiveAfterUnpack archive_after = ArchiveAfterUnpack::keep;
    const CancelSignal* cancel = nullptr;  // a pause ends the unpacking; the archive stays
};

struct VersionStaging {
    std::filesystem::path install_folder;  // versions/{version}
    std::filesystem::path staging_root;    // must be on the same disk as the versions folder
};

// Fills a fresh folder under the staging root, flushes it to disk and only then puts it in
// place of the install folder in one atomic step. A failure or a crash at any point leaves the
// existing install exactly as it was, or the new one whole. A staging root on another disk than
// the versions folder fails before filling, naming both places.
using FillStaged = std::function<Status(const std::filesystem::path& staged)>;
Status fill_version_folder(const VersionStaging& where, const FillStaged& fill);

// Fills the version folder with the archive's unpacking, as above.
Status unpack_into_version_folder(const VersionUnpack& unpack);

}  // namespace torva

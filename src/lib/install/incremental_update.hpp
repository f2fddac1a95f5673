#pragma once

#include <filesystem>

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/installed/installed_files.hpp"
#include "install/release/file_list.hpp"
#include "install/release/manifest.hpp"
#include "install/update_plan.hpp"

namespace torva {

struct IncrementalUpdate {
    const PlatformBuild& build;
    const FileList& next;             // the new build's verified list
    const InstalledFiles& installed;  // the installed build's list, which belongs to its record
    std::filesystem::path installed_folder;
    std::filesystem::path install_folder;  // versions/{new version}
    std::filesystem::path staging_root;
    ReuseCheck check = ReuseCheck::stamp;
    const DownloadOptions& options;
};

enum class IncrementalResult {
    installed,  // the new build is in place
    declined,   // fetching the changes would cost more than half the archive
};

// Builds the new version folder from the installed build's unchanged files and the changed ones
// fetched from the archive by range, then swaps it in as an unpacking would. Files are placed by
// clone, hard link or copy, whichever the disk allows first.
Outcome<IncrementalResult> update_incrementally(const AppContext& context,
                                                const IncrementalUpdate& update);

}  // namespace torva

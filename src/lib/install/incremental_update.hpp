#pragma once

#include <filesystem>

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/install_tables.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/installed/installed_files.hpp"
#include "install/release/file_list.hpp"
#include "install/release/manifest.hpp"
#include "install/update_plan.hpp"

namespace torva {

struct IncrementalUpdate {
    const PlatformBuild& build;
    const FileList& next;             // the new build's verified list
    const InstalledFiles& installed;  // the installed build's list, which belongs to its record
    const InstalledChunks& installed_chunks;  // the tables kept with that list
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

struct IncrementalDone {
    IncrementalResult result = IncrementalResult::declined;
    TablesByPath tables;  // the tables had for the changed entries, to keep with the new list
};

// Builds the new version folder from the installed build's unchanged files and the changed ones
// fetched from the archive by range, then swaps it in as an unpacking would. Files are placed by
// clone, hard link or copy, whichever the disk allows first. A changed file with a table whose
// chunks the installed build partly holds is rebuilt chunk by chunk: those chunks copied from
// the installed files, only the others fetched.
Outcome<IncrementalDone> update_incrementally(const AppContext& context,
                                              const IncrementalUpdate& update);

}  // namespace torva

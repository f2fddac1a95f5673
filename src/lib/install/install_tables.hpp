#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/fetch/chunk_tables_download.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/installed/installed_files.hpp"
#include "install/release/chunk_table.hpp"
#include "install/release/file_list.hpp"

namespace torva {

using TablesByPath = std::unordered_map<std::string, ChunkTable>;

// The tables of the new build's chunked entries: the kept table where the installed build's list
// names the same one (a file unchanged, renamed or to be repaired), else fetched by range from the
// companion, so a build kept without some of its tables has them again after its next update.
// An entry whose table cannot be had, or is not the listed one, has none and goes the whole-file
// road; only a pause ends the install. `bytes` counts only what was fetched.
struct UpdateTables {
    const FileList& next;
    const InstalledFiles& installed;
    const InstalledChunks& installed_chunks;
    const DownloadOptions& options;
};
Outcome<FetchedTables> tables_for_update(const AppContext& context, const UpdateTables& request);

// Every table of the build, from the whole companion, for an install of the whole archive; none
// when the companion cannot be had or read; only a pause ends the install.
Outcome<TablesByPath> tables_for_whole_build(const AppContext& context, const FileList& list,
                                             const DownloadOptions& options);

// The tables kept beside the new build's list: `fetched` for the entries they are of, and the
// installed build's kept tables for entries whose table the new list names unchanged.
InstalledChunks tables_to_keep(const std::string& build_id, const FileList& next,
                               const TablesByPath& fetched, const InstalledFiles* installed,
                               const InstalledChunks* installed_chunks);

}  // namespace torva

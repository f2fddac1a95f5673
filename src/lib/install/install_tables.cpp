/*
 * Gathers the chunk tables that belong to a new build's entries, from those kept with the
 * installed build and from the companion download. Kept tables are matched by listed digest,
 * fetched ones by path. The result of either gathering function has the shape tables_to_keep takes
 * as `fetched`, which it then tops up from the kept tables. A failure that unless_falling_back
 * absorbs leaves fewer tables instead of an error.
 */
#include "install/install_tables.hpp"

#include "install/fetch/chunk_tables_download.hpp"
#include "install/fetch/failure_rule.hpp"

namespace torva {

namespace {

// The kept tables by the digest the installed build's list gives them: a kept table serves any
// entry of the new list that names the same digest, whatever its path.
std::unordered_map<std::string, const ChunkTable*> kept_by_digest(const InstalledFiles& installed,
                                                                  const InstalledChunks& chunks) {
    // The values point into `chunks`, so the map must not outlive it.
    std::unordered_map<std::string, const ChunkTable*> kept;
    for (const auto& entry : installed.list.entries) {
        if (!entry.chunks) continue;
        auto table = chunks.tables.find(entry.path);
        // Entries with the same digest share one table, so it does not matter that emplace keeps
        // only the first.
        if (table != chunks.tables.end()) kept.emplace(entry.chunks->sha256, &table->second);
    }
    return kept;
}

// A companion that cannot be had, or does not read, only sends its entries down the whole-file
// road; a pause ends the install.
Outcome<TablesByPath> tables_or_none(Outcome<FetchedTables> fetched) {
    TORVA_TRY_ASSIGN(had, unless_falling_back(std::move(fetched)));
    if (!had) return TablesByPath{};
    return std::move(had->tables);
}

}  // namespace

Outcome<FetchedTables> tables_for_update(const AppContext& context, const UpdateTables& request) {
    FetchedTables had;
    if (!request.next.chunk_tables) return had;
    const auto kept = kept_by_digest(request.installed, request.installed_chunks);
    std::vector<const ListedEntry*> missing;
    for (const ListedEntry& entry : request.next.entries) {
        if (!entry.chunks) continue;
        auto found = kept.find(entry.chunks->sha256);
        if (found != kept.end()) {
            // A copy, so the result stays valid after the installed build's tables are gone.
            had.tables.emplace(entry.path, *found->second);
        } else {
            // Points into `request.next.entries`, which must stay unchanged until the fetch below
            // is over.
            missing.push_back(&entry);
        }
    }
    // With three chunked entries and two found by digest, only the third is asked for; with all
    // three found, nothing is fetched.
    if (missing.empty()) return had;
    TORVA_TRY_ASSIGN(fetched, unless_falling_back(fetch_chunk_tables(context, request.next, missing,
                                                                     request.options)));
    // The tables already taken from the installed build still count when the fetch falls back.
    if (!fetched) return had;
    // Moves over only paths not yet present; a table already in `had` is not replaced.
    had.tables.merge(fetched->tables);
    had.bytes = fetched->bytes;
    return had;
}

Outcome<TablesByPath> tables_for_whole_build(const AppContext& context, const FileList& list,
                                             const DownloadOptions& options) {
    if (!list.chunk_tables) return TablesByPath{};
    return tables_or_none(download_chunk_tables(context, list, options));
}

InstalledChunks tables_to_keep(const std::string& build_id, const FileList& next,
                               const TablesByPath& fetched, const InstalledFiles* installed,
                               const InstalledChunks* installed_chunks) {
    InstalledChunks keep{build_id, {}};
    std::unordered_map<std::string, const ChunkTable*> kept;
    // The digests come from the list and the tables from the chunks, so both are needed; without
    // them only fetched tables are kept.
    if (installed != nullptr && installed_chunks != nullptr)
        kept = kept_by_digest(*installed, *installed_chunks);
    for (const auto& entry : next.entries) {
        if (!entry.chunks) continue;
        // An entry with neither a fetched nor a kept table is simply left out, and the others are
        // still kept.
        if (auto had = fetched.find(entry.path); had != fetched.end()) {
            keep.tables.emplace(entry.path, had->second);
        } else if (auto same = kept.find(entry.chunks->sha256); same != kept.end()) {
            keep.tables.emplace(entry.path, *same->second);
        }
    }
    return keep;
}

}  // namespace torva

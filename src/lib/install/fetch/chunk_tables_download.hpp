#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/release/chunk_table.hpp"
#include "install/release/file_list.hpp"

namespace torva {

// A companion is refused past this size before it is asked for, as a list is.
inline constexpr std::uint64_t kMaxChunkTablesBytes = kMaxFileListBytes;

// Tables of one companion closer than this are asked for with one request.
inline constexpr std::uint64_t kTableMergeGap = std::uint64_t{64} << 10;

struct FetchedTables {
    // By path. A chunked entry missing here has no table: it goes the whole-file road.
    std::unordered_map<std::string, ChunkTable> tables;
    std::uint64_t bytes = 0;  // the body bytes the host sent in the answers used
};

// A full install: the list's whole companion, then every chunked entry's table cut from it.
// Fetched as the list is: a pause stops it at once, transient failures are tried again under
// the options' retry policy, and its listed size bounds it (the first byte past it ends the try;
// so does a transfer slower than that size allows, bounded_by_size). Each table is checked
// against the digest its entry gives it, which the signed list binds; a table that cannot be had
// or does not match is left out. Only a pause fails ("install: cancelled").
Outcome<FetchedTables> download_chunk_tables(const AppContext& context, const FileList& list,
                                             const DownloadOptions& options);

// An update: the tables of `entries` alone (those without chunks are skipped), by
// "Range: bytes=a-b" requests on the companion, tables closer than kTableMergeGap asked for
// together. Each answer must be a 206 starting at the asked-for byte with no more bytes than
// asked for; any other leaves that request's tables out. A host that ignores ranges and answers
// 200 sends the whole companion, which is then taken whole (bounded by its listed size) and the
// remaining tables cut from it: the bytes have come anyway, and each table is still checked
// against its own digest. Retries, the bound and the pause as above.
Outcome<FetchedTables> fetch_chunk_tables(const AppContext& context, const FileList& list,
                                          const std::vector<const ListedEntry*>& entries,
                                          const DownloadOptions& options);

}  // namespace torva

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/fetch/byte_range.hpp"
#include "install/fetch/chunk_sink.hpp"

namespace torva {

struct RangeFetch {
    std::string url;  // the build's archive
    const std::vector<ByteRange>& ranges;
    std::filesystem::path staged;  // where the fetched files are written
    std::uint64_t total = 0;       // the bytes of every range, for the "download" events
    const DownloadOptions& options;
    // Where the chunk pieces go; needed when any piece is a chunk.
    ChunkSink* chunks = nullptr;
};

// Fetches each range with one "Range: bytes=a-b" request, pinned with If-Range to the validator
// of the first answer, and writes the files it holds into the staged folder, each inflated,
// hashed and checked on the way. A chunk piece is inflated alone (or taken as stored), checked
// to be exactly its chunk by length and digest, and only then handed to the sink, so a rebuilt
// file never holds a byte that was not checked. A transient failure asks again from the first
// piece not yet whole, as often as the policy allows, waiting between tries as the archive's
// download does; a pause stops a request or a wait at once. Each request has the stall limit of the
// options and a total time bound from the bytes asked for (bounded_by_size). An answer that is not
// the asked-for part of the same archive (a 200, another validator, none at all, another start,
// more bytes announced or sent than asked for) fails with the http kind; a file or chunk other than
// the listed one fails with the integrity kind.
Status fetch_ranges(const AppContext& context, const RangeFetch& request);

}  // namespace torva

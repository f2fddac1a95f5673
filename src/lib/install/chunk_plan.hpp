#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "install/fetch/byte_range.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/release/chunk_table.hpp"
#include "install/release/file_list.hpp"

namespace torva {

// Where a chunk's bytes lie in the installed build: a file of it and the offset in that file.
struct ChunkSource {
    std::string path;
    std::uint64_t offset = 0;
};

// One chunk of a rebuilt file: copied from the installed build, or (no copy) fetched.
struct ChunkStep {
    std::size_t chunk = 0;  // its index in the table
    std::optional<ChunkSource> copy;
};

// A changed file built chunk by chunk, in file order.
struct ChunkedRebuild {
    const ListedEntry* entry = nullptr;
    const ChunkTable* table = nullptr;
    std::vector<ChunkStep> steps;
};

struct ChunkPlanInputs {
    const std::vector<const ListedEntry*>& changed;  // what the file plan would fetch whole
    const std::unordered_map<std::string, ChunkTable>& next_tables;  // by path, changed entries
    const InstalledChunks& installed;  // the installed build's kept tables
    // Whether the installed file at `path` may serve as a source (it is still as placed). Empty:
    // every file with a kept table may.
    std::function<bool(const std::string& path)> usable;
    // For a repair: reads and hashes the source's bytes; a source that fails is not used. Empty:
    // every source is trusted.
    std::function<bool(const ChunkSource&, const Chunk&)> source_check;
};

struct ChunkPlan {
    std::vector<ChunkedRebuild> rebuilds;   // changed entries built chunk by chunk
    std::vector<const ListedEntry*> whole;  // changed entries fetched whole
    std::vector<FetchPiece> pieces;         // every fetched piece, sorted by archive offset
    std::uint64_t copied_bytes = 0;         // the rebuilds' bytes taken from the installed build
    std::uint64_t fetched_piece_bytes = 0;  // the pieces' compressed bytes
};

// Splits the changed entries: one with a table, at least one of whose chunks the installed build
// holds (the same SHA-256 and length, in any installed file with a kept table and at any offset),
// is rebuilt, its other chunks fetched one piece each; every other one (no table, or no chunk to
// copy: its chunks together are its whole data) is fetched whole. Reads nothing itself: files
// are known through `usable` and `source_check` alone.
ChunkPlan plan_chunks(const ChunkPlanInputs& inputs);

}  // namespace torva

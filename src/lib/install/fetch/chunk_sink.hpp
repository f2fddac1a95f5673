#pragma once

#include <string_view>

#include "core/error.hpp"
#include "install/fetch/byte_range.hpp"
#include "install/release/chunk_table.hpp"
#include "install/release/file_list.hpp"

namespace torva {

// Where the fetched chunks of files rebuilt chunk by chunk go, once each is whole and checked.
class ChunkSink {
  public:
    ChunkSink() = default;
    ChunkSink(const ChunkSink&) = delete;
    ChunkSink& operator=(const ChunkSink&) = delete;
    ChunkSink(ChunkSink&&) = delete;
    ChunkSink& operator=(ChunkSink&&) = delete;
    virtual ~ChunkSink() = default;

    // The table of a rebuilt entry; none for an entry this sink does not rebuild.
    [[nodiscard]] virtual const ChunkTable* table_of(const ListedEntry& entry) const = 0;
    // Chunk `piece.chunk` of `piece.entry`: exactly its bytes, whose digest matched its table.
    // Each chunk is handed over once, in archive order.
    virtual Status take(const FetchPiece& piece, std::string_view bytes) = 0;
};

}  // namespace torva

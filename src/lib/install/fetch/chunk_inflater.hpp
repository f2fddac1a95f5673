#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "install/release/chunk_table.hpp"
#include "install/release/file_list.hpp"

namespace torva {

// Which chunk of which entry a fetched piece must hold.
struct ExpectedChunk {
    const ListedEntry& entry;
    const Chunk& chunk;
    std::size_t index = 0;  // in the entry's table
};

// Turns one fetched chunk's compressed bytes into its bytes as they stream in: inflated with a
// fresh raw inflater (the release flushes the stream at every chunk's start, so a chunk inflates
// alone; it ends without a final block, but for the last chunk, which may hold it) or, for a
// stored entry, taken as they are. At most the chunk's length is ever held, a mebibyte at most.
class ChunkInflater {
  public:
    static Outcome<ChunkInflater> start(const ExpectedChunk& expected);
    ChunkInflater(ChunkInflater&&) noexcept;
    ChunkInflater& operator=(ChunkInflater&&) = delete;
    ChunkInflater(const ChunkInflater&) = delete;
    ChunkInflater& operator=(const ChunkInflater&) = delete;
    ~ChunkInflater();

    Status feed(std::string_view compressed);
    // Once every compressed byte was fed: the chunk's bytes, when they are exactly its length and
    // hash to its digest; else the integrity kind, naming the file and the chunk.
    Outcome<std::string_view> finish();

  private:
    struct Inflater;
    explicit ChunkInflater(const ExpectedChunk& expected);
    Status keep(std::string_view bytes);
    [[nodiscard]] LauncherError damaged(const std::string& what) const;

    const ListedEntry* entry_;
    const Chunk* chunk_;
    std::size_t index_;
    std::unique_ptr<Inflater> inflater_;  // none for a stored entry
    std::string bytes_;
};

}  // namespace torva

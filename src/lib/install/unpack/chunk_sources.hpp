#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "install/chunk_plan.hpp"
#include "install/release/chunk_table.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// The installed build's files that chunks are copied from, each opened once, below the installed
// folder and without following a link, and only when it is a regular file.
class ChunkSources {
  public:
    // A raised `cancel` (a pause) stops the next read with "install: cancelled": copying a
    // large file's chunks is no reason to make the player wait.
    ChunkSources(int installed_root, const CancelSignal* cancel)
        : root_(installed_root), cancel_(cancel) {}

    // The chunk's bytes at the source, when they are there whole and hash to the chunk's digest;
    // the integrity kind, naming the file and offset, when they do not. The view lasts until the
    // next read.
    Outcome<std::string_view> read(const ChunkSource& source, const Chunk& chunk);
    // As `read`, into `block` (resized to the chunk), for a caller that hands the bytes on.
    Status read_into(const ChunkSource& source, const Chunk& chunk, std::string& block);
    // As `read_into` but checked only for being there whole: the caller hashes the bytes with
    // `check_chunk` (on another thread) before anything relies on them.
    Status read_unhashed_into(const ChunkSource& source, const Chunk& chunk, std::string& block);

  private:
    Outcome<int> opened(const std::string& path);

    int root_;
    const CancelSignal* cancel_;
    std::unordered_map<std::string, UniqueFd> files_;
    std::string buffer_;
};

// Whether `bytes`, read from `source`, are the chunk: the integrity kind, naming the file and
// offset, when they do not hash to its digest.
Status check_chunk(const ChunkSource& source, const Chunk& chunk, std::string_view bytes);

}  // namespace torva

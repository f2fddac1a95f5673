/*
 * Reads chunks out of installed files and compares them with their digests. read and read_into go
 * through read_unhashed_into and then check_chunk; a caller that hashes elsewhere takes those two
 * steps itself. Opened descriptors stay in a map keyed by path until the object is destroyed.
 * check_chunk uses none of that state, so another thread can run it while the next chunk is read.
 */
#include "install/unpack/chunk_sources.hpp"

#include <unistd.h>

#include "install/sha256.hpp"
#include "io/open_beneath.hpp"

namespace torva {

Outcome<int> ChunkSources::opened(const std::string& path) {
    auto known = files_.find(path);
    if (known != files_.end()) return known->second.get();
    FoundBeneath found = find_beneath(root_, path, OpenFound::yes);
    if (found.reached != Reached::file)
        return LauncherError::install("the installed file " + path + " is gone or not a file");
    // The number is taken before the move; the map then owns the descriptor, so callers must not
    // close it.
    const int fd = found.opened.get();
    files_.emplace(path, std::move(found.opened));
    return fd;
}

Outcome<std::string_view> ChunkSources::read(const ChunkSource& source, const Chunk& chunk) {
    TORVA_TRY(read_into(source, chunk, buffer_));
    return std::string_view(buffer_);
}

namespace {

LauncherError chunk_mismatch(const ChunkSource& source, const Chunk& chunk,
                             const std::string& got) {
    return LauncherError::integrity_text(source.path + " at " + std::to_string(source.offset) +
                                         ": expected sha256 " + chunk.sha256 + ", got " + got);
}

}  // namespace

Status check_chunk(const ChunkSource& source, const Chunk& chunk, std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    const std::string hex = digest.finish_hex();
    if (hex != chunk.sha256) return chunk_mismatch(source, chunk, hex);
    return ok_status();
}

Status ChunkSources::read_into(const ChunkSource& source, const Chunk& chunk, std::string& block) {
    TORVA_TRY(read_unhashed_into(source, chunk, block));
    return check_chunk(source, chunk, block);
}

Status ChunkSources::read_unhashed_into(const ChunkSource& source, const Chunk& chunk,
                                        std::string& block) {
    if (cancel_ != nullptr && cancel_->raised()) return LauncherError::cancelled();
    TORVA_TRY_ASSIGN(fd, opened(source.path));
    block.resize(chunk.length);
    std::size_t got = 0;
    // pread may return less than asked, so the loop goes on until the chunk is full or the file
    // ends: for 1000 bytes at offset 4000 of a 4600-byte file it gets 600, then 0, and the short
    // count is refused below.
    while (got < block.size()) {
        const ssize_t n = ::pread(fd, block.data() + got, block.size() - got,
                                  static_cast<off_t>(source.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LauncherError::io_errno(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != chunk.length) return chunk_mismatch(source, chunk, "a file that ends early");
    return ok_status();
}

}  // namespace torva

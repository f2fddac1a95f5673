/*
 * Adds up the lengths of the chunks that one file does not hold as its table says. The file is
 * opened once, then each chunk is read at its own offset and hashed by itself, so damage in one
 * does not affect the verdict on the next.
 */
#include "install/installed/chunk_damage.hpp"

#include <unistd.h>

#include "install/sha256.hpp"
#include "io/open_beneath.hpp"

namespace torva {

namespace {

// Whether the file holds the chunk's bytes at its offset.
bool holds(int file, const Chunk& chunk, std::string& buffer) {
    buffer.resize(chunk.length);
    std::size_t got = 0;
    while (got < buffer.size()) {
        // pread may return less than asked, so each round goes on from `got`.
        const ssize_t n = ::pread(file, buffer.data() + got, buffer.size() - got,
                                  static_cast<off_t>(chunk.offset + got));
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file: a chunk reaching past it is not held.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    Sha256 digest;
    digest.update(buffer);
    return digest.finish_hex() == chunk.sha256;
}

}  // namespace

Outcome<std::uint64_t> damaged_chunk_bytes(int root, const std::string& path,
                                           const ChunkTable& table, const CancelSignal* cancel) {
    std::uint64_t damaged = 0;
    const FoundBeneath found = find_beneath(root, path, OpenFound::yes);
    std::string buffer;
    for (const Chunk& chunk : table.chunks) {
        if (cancel != nullptr && cancel->raised()) return LauncherError::cancelled();
        // Without an open file `holds` is not called and each chunk counts. For chunks of 100, 50
        // and 70 bytes, a bad second one gives 50, an unreadable file 220.
        if (found.reached != Reached::file || !holds(found.opened.get(), chunk, buffer))
            damaged += chunk.length;
    }
    return damaged;
}

}  // namespace torva

#pragma once

#include <cstdint>

#include "core/error.hpp"

namespace torva {

// How much of a log that only grows at its end is kept: once it is longer than `trim_at`, its
// front goes and about the last `keep` bytes stay.
struct LogBound {
    std::uint64_t keep = 8ULL << 20;
    std::uint64_t trim_at = 16ULL << 20;
};

// Drops the front of the file open on `fd` (for writing, appended to by everyone who writes to
// it) beyond the bound, while others go on appending. Where the file system can collapse a range
// (ext4, XFS) the file itself becomes shorter, by whole blocks, so the end kept is between `keep`
// and `keep` plus one block long; elsewhere the front is punched out, so the file takes only the
// room its end needs, though its length still counts the bytes dropped (they read as zeros).
// Nothing is done below `trim_at`. Fails with the io kind when neither works.
Status keep_log_end(int fd, const LogBound& bound);

}  // namespace torva

#pragma once

#include <cstdint>
#include <string>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "install/release/chunk_table.hpp"

namespace torva {

// The bytes of a damaged chunked file that a repair would fetch: those of its chunks whose bytes
// at their place in the file (found below `root` without a link) do not hash to the table's; the
// whole table's when the file cannot be read. A pause stops it with "install: cancelled".
Outcome<std::uint64_t> damaged_chunk_bytes(int root, const std::string& path,
                                           const ChunkTable& table, const CancelSignal* cancel);

}  // namespace torva

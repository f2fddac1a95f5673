#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "install/release/file_list.hpp"

namespace torva {

// One part of the archive an update needs: a whole entry's compressed data, or one chunk of a
// chunked entry's.
struct FetchPiece {
    std::uint64_t offset = 0;  // the first byte in the archive
    std::uint64_t length = 0;
    const ListedEntry* entry = nullptr;
    // The chunk's index in the entry's table; none: the whole entry.
    std::optional<std::size_t> chunk;

    [[nodiscard]] std::uint64_t end() const { return offset + length; }
};

// The piece that fetches `entry` whole.
FetchPiece whole_entry(const ListedEntry& entry);

// One request's worth of the archive: bytes first..last (inclusive) holding `pieces`, in the
// order they lie in the archive.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::vector<FetchPiece> pieces;

    [[nodiscard]] std::uint64_t length() const { return last - first + 1; }
};

// Ranges closer than this are asked for as one: the gap costs less than another request.
inline constexpr std::uint64_t kRangeMergeGap = std::uint64_t{256} << 10;

// Merges pieces (sorted by offset) into ranges, joining neighbours closer than `gap`. Pieces
// without bytes need no range.
std::vector<ByteRange> merge_ranges(const std::vector<FetchPiece>& sorted,
                                    std::uint64_t gap = kRangeMergeGap);

}  // namespace torva

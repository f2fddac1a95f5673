/*
 * Turns listed entries into pieces of the archive and joins neighbouring pieces into ranges that
 * can each be asked for with one request.
 */
#include "install/fetch/byte_range.hpp"

#include <algorithm>

namespace torva {

FetchPiece whole_entry(const ListedEntry& entry) {
    return {entry.data.offset, entry.data.length, &entry, std::nullopt};
}

std::vector<ByteRange> merge_ranges(const std::vector<FetchPiece>& sorted, std::uint64_t gap) {
    std::vector<ByteRange> ranges;
    for (const FetchPiece& piece : sorted) {
        if (piece.length == 0) continue;
        const std::uint64_t last = piece.end() - 1;
        // The first test keeps the unsigned subtraction from wrapping. With a last byte of 99 and
        // a piece at 150, the gap is 150 - 99 - 1 = 50 bytes.
        if (!ranges.empty() && piece.offset > ranges.back().last &&
            piece.offset - ranges.back().last - 1 < gap) {
            ranges.back().last = std::max(ranges.back().last, last);
            ranges.back().pieces.push_back(piece);
            continue;
        }
        ranges.push_back({piece.offset, last, {piece}});
    }
    return ranges;
}

}  // namespace torva

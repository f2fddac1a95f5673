#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "install/release/file_list.hpp"

namespace torva {

// One content-defined chunk of a chunked file, as its table in the companion gives it.
struct Chunk {
    std::uint32_t length = 0;             // its bytes in the file
    std::uint32_t compressed_length = 0;  // its bytes in the zip (equal to `length` when stored)
    std::string sha256;                   // of its bytes in the file, lower case
    std::uint64_t offset = 0;             // where it starts in the file
    std::uint64_t archive_offset = 0;     // where its compressed bytes start in the zip
};

// A chunked file's chunks in file order; they cover the file and its entry's data exactly.
struct ChunkTable {
    std::vector<Chunk> chunks;
};

// Reads the table of `entry` from its bytes (records of kChunkRecordBytes: u32 little-endian
// length, u32 little-endian compressed length, the 32 bytes of the chunk's SHA-256). Bytes other
// than the ones the entry's chunk reference names fail with the integrity kind: the list binds
// that digest, and the release signature the list. A table that does not describe the entry
// (no records, a chunk of no bytes or of more than kMaxChunkLength, lengths that do not add up to
// the file and its data, a stored chunk whose two lengths differ) fails with the install kind,
// and so does an entry that has no chunk reference.
Outcome<ChunkTable> parse_chunk_table(std::string_view bytes, const ListedEntry& entry);

// The table's bytes, as the companion holds them.
std::string encode_chunk_table(const ChunkTable& table);

}  // namespace torva

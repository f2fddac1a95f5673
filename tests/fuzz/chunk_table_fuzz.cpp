// A chunked file's table, cut from the release's companion: an update copies and fetches by its
// offsets and lengths. The first 17 bytes of an input make the entry the table is read for (its
// size, its data's length, stored or deflated); the rest is the table, named by its own digest
// so the reader goes past the digest check.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.hpp"
#include "install/release/chunk_table.hpp"
#include "install/sha256.hpp"

namespace torva::fuzz {
namespace {

constexpr std::size_t kEntryBytes = 17;

std::uint64_t u64_at(const std::uint8_t* data) {
    std::uint64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

ListedEntry entry_for(const std::uint8_t* data, std::string_view table) {
    ListedEntry entry;
    entry.path = "Torva.app/pack.bin";
    entry.size = u64_at(data);
    entry.data.length = u64_at(data + 8);
    entry.data.method = (data[16] & 1) != 0 ? ZipMethod::deflate : ZipMethod::stored;
    Sha256 digest;
    digest.update(table);
    entry.chunks = TableRef{0, table.size(), digest.finish_hex()};
    return entry;
}

void check(const ChunkTable& table, const ListedEntry& entry, std::string_view bytes) {
    std::uint64_t offset = 0;
    std::uint64_t archive_offset = entry.data.offset;
    for (const Chunk& chunk : table.chunks) {
        // Every chunk is where the ones before it end, in the file and in the zip.
        require(chunk.offset == offset && chunk.archive_offset == archive_offset);
        require(chunk.length > 0 && chunk.compressed_length > 0);
        if (entry.data.method == ZipMethod::stored)
            require(chunk.length == chunk.compressed_length);
        offset += chunk.length;
        archive_offset += chunk.compressed_length;
    }
    // Together they cover the file and its data exactly, so no copy or fetch reaches past them.
    require(offset == entry.size && archive_offset - entry.data.offset == entry.data.length);
    // The table kept beside an installed build is these bytes written again.
    require(encode_chunk_table(table) == bytes);
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torva;
    if (size < fuzz::kEntryBytes) return 0;
    const std::string_view bytes =
        fuzz::as_text(data + fuzz::kEntryBytes, size - fuzz::kEntryBytes);
    const ListedEntry entry = fuzz::entry_for(data, bytes);
    auto table = parse_chunk_table(bytes, entry);
    if (table.ok()) fuzz::check(table.value(), entry, bytes);
    return 0;
}

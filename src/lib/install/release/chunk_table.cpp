/*
 * Turns the binary chunk table of one file into Chunk values and back. parse_chunk_table first
 * matches the bytes against the digest in the entry's chunk reference, so no record is read from
 * bytes the list does not name. read_record then decodes and checks each record by itself, and the
 * loop adds the two offsets as running sums. Those sums must end at the file's size and at the
 * length of the entry's data. encode_chunk_table writes the same records and drops the offsets,
 * since they follow from the lengths.
 */
#include "install/release/chunk_table.hpp"

#include <array>

#include "core/text.hpp"
#include "install/sha256.hpp"

namespace torva {

namespace {

constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kLengthBytes = 4;

// Little-endian: 00 00 10 00 reads as 0x100000, or 1048576. The caller must pass at least four
// bytes, as the length is not checked here.
std::uint32_t read_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = kLengthBytes; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void write_u32(std::string& out, std::uint32_t value) {
    for (std::size_t i = 0; i < kLengthBytes; ++i) {
        out += static_cast<char>(value & 0xffU);
        value >>= 8;
    }
}

// Upper-case hex gives -1 too, so digests must be lowered before they get here.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The digest's 32 bytes from its lower-case hex; a chunk always has one (parse_chunk_table).
std::string bytes_of(const std::string& hex) {
    std::string bytes(kDigestBytes, '\0');
    // The bound on the hex stops at the last whole pair, so a shorter text leaves zero bytes at
    // the end instead of being read past its end.
    for (std::size_t i = 0; i < kDigestBytes && 2 * i + 1 < hex.size(); ++i)
        bytes[i] = static_cast<char>((nibble(hex[2 * i]) << 4) | nibble(hex[2 * i + 1]));
    return bytes;
}

LauncherError malformed(const ListedEntry& entry, const std::string& why) {
    return LauncherError::install("chunk table of " + entry.path + ": " + why);
}

Outcome<Chunk> read_record(std::string_view record, const ListedEntry& entry, std::size_t index) {
    Chunk chunk;
    chunk.length = read_u32(record);
    chunk.compressed_length = read_u32(record.substr(kLengthBytes));
    chunk.sha256 = hex_of(record.substr(2 * kLengthBytes, kDigestBytes));
    const std::string which = "chunk " + std::to_string(index) + " ";
    // Refusing zero here means every record moves the file offset on, and the upper limit bounds
    // what one chunk can ask a reader to hold.
    if (chunk.length == 0 || chunk.length > kMaxChunkLength)
        return malformed(entry, which + "holds " + std::to_string(chunk.length) + " bytes");
    if (chunk.compressed_length == 0) return malformed(entry, which + "has no compressed bytes");
    if (entry.data.method == ZipMethod::stored && chunk.compressed_length != chunk.length)
        return malformed(entry, which + "of a stored file has two lengths");
    return chunk;
}

}  // namespace

Outcome<ChunkTable> parse_chunk_table(std::string_view bytes, const ListedEntry& entry) {
    // Must come first: the digest comparison below dereferences entry.chunks.
    if (!entry.chunks) return malformed(entry, "the entry is not chunked");
    Sha256 digest;
    digest.update(bytes);
    const std::string got = digest.finish_hex();
    if (got != entry.chunks->sha256)
        return LauncherError::integrity_text("chunk table of " + entry.path + ": expected sha256 " +
                                             entry.chunks->sha256 + ", got " + got);
    // With whole records only, every substr in the loop yields a full 40 bytes for read_record: 80
    // bytes are two records, 100 are refused.
    if (bytes.empty() || bytes.size() % kChunkRecordBytes != 0)
        return malformed(entry, std::to_string(bytes.size()) + " bytes are not whole records");
    ChunkTable table;
    table.chunks.reserve(bytes.size() / kChunkRecordBytes);
    std::uint64_t offset = 0;
    std::uint64_t archive_offset = entry.data.offset;
    for (std::size_t at = 0; at < bytes.size(); at += kChunkRecordBytes) {
        TORVA_TRY_ASSIGN(
            chunk, read_record(bytes.substr(at, kChunkRecordBytes), entry, table.chunks.size()));
        // With the data at 1000 and chunks of 500 and 300 bytes compressed to 200 and 100, the
        // offsets are 0 and 500, the archive offsets 1000 and 1200, and the sums end at 800 and
        // 1300.
        chunk.offset = offset;
        chunk.archive_offset = archive_offset;
        // Sums of at most 2^32 - 1 per record over a table the list bounds cannot wrap.
        offset += chunk.length;
        archive_offset += chunk.compressed_length;
        table.chunks.push_back(std::move(chunk));
    }
    if (offset != entry.size)
        return malformed(entry, "its chunks hold " + std::to_string(offset) + " bytes, not the " +
                                    std::to_string(entry.size) + " of the file");
    if (archive_offset - entry.data.offset != entry.data.length)
        return malformed(entry, "its chunks' compressed bytes add up to " +
                                    std::to_string(archive_offset - entry.data.offset) +
                                    ", not the " + std::to_string(entry.data.length) +
                                    " of the entry's data");
    return table;
}

std::string encode_chunk_table(const ChunkTable& table) {
    std::string bytes;
    bytes.reserve(table.chunks.size() * kChunkRecordBytes);
    for (const Chunk& chunk : table.chunks) {
        write_u32(bytes, chunk.length);
        write_u32(bytes, chunk.compressed_length);
        bytes += bytes_of(chunk.sha256);
    }
    return bytes;
}

}  // namespace torva

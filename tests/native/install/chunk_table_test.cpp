// A chunk table comes from the release host: it is read strictly, bound to its entry by the
// digest the signed list gives it, and refused when it does not describe that entry exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/release/chunk_table.hpp"
#include "support/game_builds.hpp"

namespace torva {
namespace {

// One record as table_bytes writes it: two 32-bit numbers and 32 copies of digest_byte, 4 + 4 + 32
// = 40 bytes.
struct Record {
    std::uint32_t length;
    std::uint32_t compressed;
    char digest_byte = 'x';
};

// The low byte goes first whatever the machine's own order: 1 << 20, which is 0x00100000, is
// written as 00 00 10 00.
void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xffU);
}

std::string table_bytes(const std::vector<Record>& records) {
    std::string bytes;
    for (const auto& r : records) {
        put32(bytes, r.length);
        put32(bytes, r.compressed);
        bytes += std::string(32, r.digest_byte);
    }
    return bytes;
}

// A deflated entry of `size` bytes whose data lies at 1000..1000+length, chunked by `bytes`.
ListedEntry entry_for(const std::string& bytes, std::uint64_t size, std::uint64_t length,
                      ZipMethod method = ZipMethod::deflate) {
    ListedEntry entry;
    entry.path = "big.bin";
    entry.size = size;
    entry.data = ZipData{1000, length, method};
    // The digest is taken of these very bytes, even when they make a bad table, so a refusal must
    // come from the rules on the records and not from the digest.
    entry.chunks = TableRef{0, static_cast<std::uint64_t>(bytes.size()), test::sha256_hex(bytes)};
    return entry;
}

TEST(ChunkTable, a_table_gives_each_chunk_its_place_in_the_file_and_in_the_zip) {
    // The middle record has the greatest length allowed, 1 << 20, and digest bytes of 0xff, which
    // are negative where char is signed and would show up a hexadecimal conversion that does not
    // make them unsigned.
    const std::string bytes = table_bytes({{100, 60, 'a'}, {1 << 20, 5, '\xff'}, {7, 9, 'c'}});
    const ListedEntry entry = entry_for(bytes, 100 + (1 << 20) + 7, 60 + 5 + 9);
    auto table = parse_chunk_table(bytes, entry);
    ASSERT_TRUE(table.ok()) << table.error().display();
    ASSERT_EQ(table->chunks.size(), 3U);
    // Both places are running sums. In the file they start at 0 and reach 100 + 1048576 = 1048676.
    // In the zip they start at the entry's data and grow by the compressed lengths: 1000 + 60 =
    // 1060, 1060 + 5 = 1065.
    const std::vector<std::uint64_t> offsets = {0, 100, 100 + (1 << 20)};
    const std::vector<std::uint64_t> archive_offsets = {1000, 1060, 1065};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table->chunks[i].offset, offsets[i]) << i;
        EXPECT_EQ(table->chunks[i].archive_offset, archive_offsets[i]) << i;
    }
    EXPECT_EQ(table->chunks[1].length, 1U << 20);
    EXPECT_EQ(table->chunks[1].compressed_length, 5U);
    std::string a_hex;
    for (int i = 0; i < 32; ++i) a_hex += "61";
    EXPECT_EQ(table->chunks[0].sha256, a_hex) << "the digest in lower-case hexadecimal";
    EXPECT_EQ(table->chunks[1].sha256, std::string(64, 'f'));
    EXPECT_EQ(encode_chunk_table(*table), bytes);
}

TEST(ChunkTable, bytes_other_than_the_listed_ones_fail_as_damage) {
    const std::string bytes = table_bytes({{4, 4}});
    const ListedEntry entry = entry_for(bytes, 4, 4);
    std::string other = bytes;
    // Byte 3 is the high byte of the first length and turns 4 into 0x01000004. That is also longer
    // than a chunk may be, so the integrity kind shows that the digest is compared before the
    // records are judged.
    other[3] = '\x01';
    auto table = parse_chunk_table(other, entry);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().kind(), ErrorKind::integrity);
    EXPECT_EQ(table.error().display(), "integrity: chunk table of big.bin: expected sha256 " +
                                           entry.chunks->sha256 + ", got " +
                                           test::sha256_hex(other));
}

TEST(ChunkTable, a_table_that_does_not_describe_its_entry_is_refused) {
    struct Case {
        std::string name;
        std::string bytes;
        std::uint64_t size, length;
        ZipMethod method;
        std::string says;
    };
    // Where a case is about a single record, the sums still agree with the entry, so only that
    // record can be at fault: for the chunk of no bytes, 0 + 4 = 4 and 4 + 4 = 8 both match.
    const std::vector<Case> cases = {
        {"no records", "", 0, 0, ZipMethod::deflate, "0 bytes are not whole records"},
        {"part of a record", table_bytes({{4, 4}}).substr(0, 39), 4, 4, ZipMethod::deflate,
         "39 bytes"},
        {"a chunk of no bytes", table_bytes({{0, 4}, {4, 4}}), 4, 8, ZipMethod::deflate,
         "chunk 0 holds 0 bytes"},
        {"a chunk longer than the longest", table_bytes({{(1 << 20) + 1, 4}}), (1 << 20) + 1, 4,
         ZipMethod::deflate, "chunk 0 holds 1048577 bytes"},
        {"a chunk of no compressed bytes", table_bytes({{4, 4}, {4, 0}}), 8, 4, ZipMethod::deflate,
         "chunk 1 has no compressed bytes"},
        {"chunks shorter than the file", table_bytes({{4, 4}}), 5, 4, ZipMethod::deflate,
         "hold 4 bytes, not the 5"},
        {"chunks longer than the file", table_bytes({{4, 4}, {4, 4}}), 7, 8, ZipMethod::deflate,
         "hold 8 bytes, not the 7"},
        {"compressed bytes other than the data's", table_bytes({{4, 3}}), 4, 4, ZipMethod::deflate,
         "add up to 3, not the 4"},
        {"a stored chunk with two lengths", table_bytes({{4, 4}, {4, 3}}), 8, 7, ZipMethod::stored,
         "chunk 1 of a stored file has two lengths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = parse_chunk_table(c.bytes, entry_for(c.bytes, c.size, c.length, c.method));
        ASSERT_FALSE(table.ok());
        EXPECT_EQ(table.error().kind(), ErrorKind::install);
        EXPECT_NE(table.error().display().find(c.says), std::string::npos)
            << table.error().display();
    }
    // entry_for always gives an entry a table, so it is taken away here. With no listed digest to
    // compare with, even well-formed bytes are refused, as an install error and not as damage.
    ListedEntry unchunked = entry_for("", 4, 4);
    unchunked.chunks.reset();
    EXPECT_EQ(parse_chunk_table(table_bytes({{4, 4}}), unchunked).error().display(),
              "install: chunk table of big.bin: the entry is not chunked");
}

}  // namespace
}  // namespace torva

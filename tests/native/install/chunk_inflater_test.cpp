// Each chunk of a chunked entry, fetched alone, becomes its bytes or is refused as damage.
#include "install/fetch/chunk_inflater.hpp"

#include <gtest/gtest.h>

#include "support/chunked_build.hpp"
#include "support/chunked_content.hpp"
#include "support/game_builds.hpp"

namespace torva {
namespace {

using test::compressible_bytes;
using test::random_bytes;

const std::string kStored = "Torva.app/Contents/Resources/stored.bin";
const std::string kDeflated = "Torva.app/Contents/Resources/deflated.txt";

// The tests call this again whenever they need the expected bytes, so a path must give the same
// content each time; the fixed last arguments, 7 and 8, keep it so.
std::string content(const std::string& path) {
    return path == kStored ? random_bytes(std::size_t{5} << 20, 7)
                           : compressible_bytes(std::size_t{6} << 20, 8);
}

// Built once, on first use, and shared by the tests as const; a test that wants damaged bytes
// changes its own copy of the zip.
const test::ChunkedArchive& made() {
    static const test::ChunkedArchive archive = [] {
        std::vector<test::ChunkedFile> files;
        for (const auto& path : {kDeflated, kStored}) {
            const std::string bytes = content(path);
            files.push_back(
                {path, bytes, test::content_chunks(bytes),
                 path == kStored ? test::EntryMethod::stored : test::EntryMethod::deflate});
        }
        return test::make_chunked_archive(files);
    }();
    return archive;
}

// Only the path and the method of the entry are filled in, besides the whole chunk.
struct Piece {
    ListedEntry entry;
    Chunk chunk;
};

// Chunk `index` of `path` as its table gives it.
Piece piece_of(const std::string& path, std::size_t index) {
    const test::MadeEntry& made_entry = made().entry(path);
    const auto lengths = test::content_chunks(content(path));
    Piece piece;
    piece.entry.path = path;
    piece.entry.data.method =
        made_entry.method == test::EntryMethod::stored ? ZipMethod::stored : ZipMethod::deflate;
    // Two positions advance together: one in the unpacked file by chunk lengths, one in the zip by
    // compressed lengths, starting where the entry's data does. For index 2 they are lengths[0] +
    // lengths[1] and data_offset + compressed[0] + compressed[1].
    std::uint64_t offset = 0;
    std::uint64_t archive_offset = made_entry.data_offset;
    for (std::size_t i = 0; i < index; ++i) {
        offset += lengths[i];
        archive_offset += made_entry.compressed[i];
    }
    piece.chunk = {lengths[index], made_entry.compressed[index],
                   test::sha256_hex(content(path).substr(offset, lengths[index])), offset,
                   archive_offset};
    return piece;
}

// What inflating the piece from the zip's bytes `zip` gives, fed in two parts as a body may come.
Outcome<std::string> inflate(const std::string& zip, const Piece& piece, std::size_t index,
                             std::size_t split) {
    // The macros return the first error to the caller, so damage may come to light while feeding
    // or only at the finish, and the tests see it the same way.
    TORVA_TRY_ASSIGN(inflater, ChunkInflater::start({piece.entry, piece.chunk, index}));
    const std::string_view bytes =
        std::string_view(zip).substr(piece.chunk.archive_offset, piece.chunk.compressed_length);
    // The split is capped at the chunk's size because substr throws when it starts past the end.
    // With a split of 1000, a chunk of 600 bytes goes in whole and the second feed is empty.
    TORVA_TRY(inflater.feed(bytes.substr(0, std::min(split, bytes.size()))));
    TORVA_TRY(inflater.feed(bytes.substr(std::min(split, bytes.size()))));
    TORVA_TRY_ASSIGN(out, inflater.finish());
    return std::string(out);
}

TEST(ChunkInflater, every_chunk_of_a_stored_or_deflated_entry_becomes_its_bytes_alone) {
    for (const auto& path : {kStored, kDeflated}) {
        SCOPED_TRACE(path);
        const std::size_t count = made().entry(path).compressed.size();
        // Guards against a vacuous loop, and makes sure there are chunks in the middle of the
        // entry, not just a first and a last.
        ASSERT_GT(count, 4U);
        for (std::size_t i = 0; i < count; ++i) {
            // Each chunk gets an inflater of its own, so a deflated chunk that leaned on the
            // output of the one before it would fail here.
            const Piece piece = piece_of(path, i);
            auto bytes = inflate(made().zip, piece, i, 1000);
            ASSERT_TRUE(bytes.ok()) << i << ": " << bytes.error().display();
            EXPECT_EQ(*bytes, content(path).substr(piece.chunk.offset, piece.chunk.length)) << i;
        }
    }
}

TEST(ChunkInflater, a_chunk_that_is_not_its_tables_is_refused_with_the_integrity_kind) {
    for (const auto& path : {kStored, kDeflated}) {
        SCOPED_TRACE(path);
        const Piece piece = piece_of(path, 1);
        std::string zip = made().zip;
        // Flips one bit in the middle of chunk 1's compressed bytes and leaves the table as it
        // was. A stored chunk then has the right length but other content, while a deflated one
        // may fail to decode or decode to other bytes; the same kind and message are expected for
        // both.
        const std::size_t at = piece.chunk.archive_offset + piece.chunk.compressed_length / 2;
        zip[at] = static_cast<char>(zip[at] ^ 0x10);
        auto bytes = inflate(zip, piece, 1, 1);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error().kind(), ErrorKind::integrity) << bytes.error().display();
        EXPECT_NE(
            bytes.error().display().find(path + ": chunk 1: expected sha256 " + piece.chunk.sha256),
            std::string::npos)
            << bytes.error().display();
    }
}

}  // namespace
}  // namespace torva

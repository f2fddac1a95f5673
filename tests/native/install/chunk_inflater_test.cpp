// Each chunk of a chunked entry, fetched alone, becomes its bytes or is refused as damage; the
// zips the release makes for this stay ordinary zips any unzip reads.
#include "install/fetch/chunk_inflater.hpp"

#include <gtest/gtest.h>

#include "support/chunked_builds.hpp"
#include "support/game_builds.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

using test::compressible_bytes;
using test::random_bytes;

const std::string kStored = "Torva.app/Contents/Resources/stored.bin";
const std::string kDeflated = "Torva.app/Contents/Resources/deflated.txt";

class ChunkInflaterTest : public ::testing::Test {
  protected:
    static const test::ChunkedZip& made() {
        static const test::ChunkedZip zip = test::make_chunked_zip(
            {{kStored, random_bytes(std::size_t{5} << 20, 7)},
             {kDeflated, compressible_bytes(std::size_t{6} << 20, 8)},
             {"Torva.app/Contents/MacOS/Torva", "#!/bin/sh\necho chunked\n"}});
        return zip;
    }
    static std::string content(const std::string& path) {
        return path == kStored ? random_bytes(std::size_t{5} << 20, 7)
                               : compressible_bytes(std::size_t{6} << 20, 8);
    }

    // What inflating chunk `index` of `path` from the zip's bytes `zip` gives.
    static Outcome<std::string> inflate(const std::string& zip, const std::string& path,
                                        std::size_t index, std::size_t split) {
        const test::MadeEntry& made_entry = made().entry(path);
        const test::MadeChunk& made_chunk = made_entry.chunks.at(index);
        ListedEntry entry;
        entry.path = path;
        entry.data.method = made_entry.stored ? ZipMethod::stored : ZipMethod::deflate;
        const Chunk chunk{made_chunk.length, made_chunk.compressed_length, made_chunk.sha256,
                          made_chunk.offset, made_chunk.archive_offset};
        TORVA_TRY_ASSIGN(inflater, ChunkInflater::start({entry, chunk, index}));
        const std::string_view piece =
            std::string_view(zip).substr(made_chunk.archive_offset, made_chunk.compressed_length);
        // Fed in two parts, as a body may arrive.
        TORVA_TRY(inflater.feed(piece.substr(0, std::min(split, piece.size()))));
        TORVA_TRY(inflater.feed(piece.substr(std::min(split, piece.size()))));
        TORVA_TRY_ASSIGN(bytes, inflater.finish());
        return std::string(bytes);
    }
};

TEST_F(ChunkInflaterTest, every_chunk_of_a_stored_or_deflated_entry_becomes_its_bytes_alone) {
    for (const auto& path : {kStored, kDeflated}) {
        SCOPED_TRACE(path);
        const test::MadeEntry& entry = made().entry(path);
        EXPECT_EQ(entry.stored, path == kStored);
        ASSERT_GT(entry.chunks.size(), 4U);
        const std::string whole = content(path);
        for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
            auto bytes = inflate(made().zip, path, i, 1000);
            ASSERT_TRUE(bytes.ok()) << i << ": " << bytes.error().display();
            EXPECT_EQ(*bytes, whole.substr(entry.chunks[i].offset, entry.chunks[i].length)) << i;
        }
    }
}

TEST_F(ChunkInflaterTest, a_chunk_that_is_not_its_tables_is_refused_with_the_integrity_kind) {
    for (const auto& path : {kStored, kDeflated}) {
        SCOPED_TRACE(path);
        const test::MadeChunk& chunk = made().entry(path).chunks.at(1);
        std::string zip = made().zip;
        const std::size_t at = chunk.archive_offset + chunk.compressed_length / 2;
        zip[at] = static_cast<char>(zip[at] ^ 0x10);
        auto bytes = inflate(zip, path, 1, 1);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error().kind(), ErrorKind::integrity) << bytes.error().display();
        EXPECT_TRUE(bytes.error().display().find(path + ": chunk 1: expected sha256 " +
                                                 chunk.sha256) != std::string::npos)
            << bytes.error().display();
    }
}

TEST_F(ChunkInflaterTest, a_chunked_zip_is_an_ordinary_zip_with_its_tables_in_the_companion) {
    test::TempDir work;
    test::write_file(work / "made.zip", made().zip);
    auto tested = test::run_process({"unzip", "-tq", (work / "made.zip").string()});
    EXPECT_EQ(tested.exit_status, 0) << tested.out << tested.err;
    auto stored = test::run_process({"unzip", "-p", (work / "made.zip").string(), kStored});
    EXPECT_EQ(stored.out, content(kStored));
    const Json list =
        Json::parse(test::chunked_file_list(work.path(), made(), "http://h/torva.chunks"));
    EXPECT_EQ(list["chunkTables"]["sizeBytes"], made().companion.size());
    std::size_t tables = 0;
    for (const auto& item : list["entries"])
        if (item.contains("chunks")) tables += item["chunks"]["length"].get<std::size_t>();
    EXPECT_EQ(tables, made().companion.size());
}

}  // namespace
}  // namespace torva

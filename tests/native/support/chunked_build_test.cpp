// The chunked release the tests serve is one a studio could publish: any unzip reads it, its list
// and tables read, and each chunk's compressed bytes inflate alone to exactly the chunk.
#include <gtest/gtest.h>
#include <zlib.h>

#include "install/release/chunk_table.hpp"
#include "support/chunked_build.hpp"
#include "support/game_builds.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva::test {
namespace {

// Starts from an empty window, so a chunk that referred back to bytes of an earlier one would fail
// here.
std::string inflate_alone(std::string_view compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::string block(1 << 16, '\0');
    int result = Z_OK;
    // Only the last chunk carries the stream's end; the others run out of input with Z_OK. The
    // text chunks are at most 30000 bytes, so each fits in one output block.
    while (result == Z_OK && stream.avail_in > 0) {
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(block.size());
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(block.data(), block.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        throw std::runtime_error("inflate failed");
    return out;
}

TEST(ChunkedBuild, each_chunk_inflates_alone_and_any_unzip_reads_the_whole) {
    std::string text;
    // The lines repeat every 97, so matches would reach across chunk boundaries if the flush did
    // not prevent it. The text is 157930 bytes: five chunks of 30000 and one of 7930.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    const std::vector<ChunkedFile> files = {
        {"Game.app/Contents/big.txt", text, fixed_chunks(text.size(), 30000)},
        {"Game.app/Contents/raw.bin", random_bytes(70000, 3), fixed_chunks(70000, 16384),
         EntryMethod::stored},
        {"Game.app/notes.txt", "plain file\n"}};
    const ChunkedArchive archive = make_chunked_archive(files);
    auto list = parse_file_list(chunked_file_list(archive, "http://127.0.0.1:1/g.chunks"));
    ASSERT_TRUE(list.ok()) << list.error().display();
    std::size_t chunked = 0;
    for (const auto& entry : list->entries) {
        // The folders and notes.txt have no table; the two files left are files[0] and files[1],
        // which the choice of content below relies on.
        if (!entry.chunks) continue;
        ++chunked;
        auto table = parse_chunk_table(
            archive.companion.substr(entry.chunks->offset, entry.chunks->length), entry);
        ASSERT_TRUE(table.ok()) << table.error().display();
        const std::string& content =
            entry.path == files[0].path ? files[0].content : files[1].content;
        for (const Chunk& chunk : table->chunks) {
            // The chunk's offset counts from the start of the zip, not from the entry's data, so
            // the whole archive is sliced.
            const std::string_view bytes =
                std::string_view(archive.zip).substr(chunk.archive_offset, chunk.compressed_length);
            const std::string expected = content.substr(chunk.offset, chunk.length);
            if (entry.data.method == ZipMethod::stored)
                EXPECT_EQ(bytes, expected);
            else
                EXPECT_EQ(inflate_alone(bytes), expected) << entry.path << " @" << chunk.offset;
        }
    }
    // Without this count the loop would pass even if the list named no chunked entry at all.
    EXPECT_EQ(chunked, 2U);

    TempDir work;
    write_file(work.path() / "g.zip", archive.zip);
    for (const auto& file : files) {
        // With -p unzip writes only the entry's bytes to its output, so they can be compared
        // directly with the content.
        auto read = run_process({"unzip", "-p", (work.path() / "g.zip").string(), file.path});
        EXPECT_EQ(read.exit_status, 0) << read.err;
        EXPECT_EQ(read.out, file.content) << file.path;
    }
    // Tests the whole archive at once, so the folder entries, which the loop does not read, are
    // covered too.
    EXPECT_EQ(run_process({"unzip", "-tq", (work.path() / "g.zip").string()}).exit_status, 0);
}

}  // namespace
}  // namespace torva::test

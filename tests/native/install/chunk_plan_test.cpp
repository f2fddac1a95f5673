// Planning which chunks of the changed files an update copies from the installed build and which
// it fetches: pure, from the tables alone, the files known only through the given callbacks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "install/chunk_plan.hpp"
#include "support/game_builds.hpp"

namespace torva {
namespace {

// A chunk by a name standing for its content: the same name, the same bytes.
struct Content {
    // The digest is taken from the name alone, so two chunks may share a digest and still differ
    // in length, which the planner has to tell apart.
    std::string name;
    // With the default, chunk i starts at 100 * i in the file and at 50 * i in the entry's data,
    // which is where most expected offsets below come from.
    std::uint32_t length = 100;
};

std::string digest_of(const std::string& name) {
    return test::sha256_hex(name);
}

// An entry whose data starts at `data_offset` and whose chunks compress to half their length.
struct Chunked {
    ListedEntry entry;
    ChunkTable table;
};

// Lays the chunks end to end from zero in the file and from data_offset in the archive, then takes
// the entry's size and data length from where the two positions stop.
Chunked chunked(const std::string& path, std::uint64_t data_offset,
                const std::vector<Content>& contents) {
    Chunked made;
    made.entry.path = path;
    made.entry.data.offset = data_offset;
    std::uint64_t offset = 0;
    std::uint64_t archive = data_offset;
    for (const Content& content : contents) {
        // Integer division rounds down, so a chunk of 61 bytes compresses to 30.
        const std::uint32_t compressed = content.length / 2;
        made.table.chunks.push_back(
            {content.length, compressed, digest_of(content.name), offset, archive});
        offset += content.length;
        archive += compressed;
    }
    made.entry.size = offset;
    made.entry.data.length = archive - data_offset;
    made.entry.chunks = TableRef{0, 40 * contents.size(), std::string(64, 'e')};
    return made;
}

// An entry with no table reference, whose data is half its unpacked size.
ListedEntry plain(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    ListedEntry entry;
    entry.path = path;
    entry.data = ZipData{offset, length, ZipMethod::deflate};
    entry.size = length * 2;
    return entry;
}

InstalledChunks installed_of(const std::vector<Chunked>& files) {
    InstalledChunks installed{"old", {}};
    for (const auto& file : files) installed.tables.emplace(file.entry.path, file.table);
    return installed;
}

// Owns the planner's tables and callbacks, while changed points at entries the test keeps. The
// plan points back into both, so a Planned and its entries must outlive any plan made from them.
// Callbacks left empty rule nothing out: the tests that pass none still expect copies.
struct Planned {
    std::vector<const ListedEntry*> changed;
    std::unordered_map<std::string, ChunkTable> next_tables;
    InstalledChunks installed;
    std::function<bool(const std::string&)> usable;
    std::function<bool(const ChunkSource&, const Chunk&)> source_check;

    ChunkPlan plan() const {
        return plan_chunks({changed, next_tables, installed, usable, source_check});
    }
};

// Each step as "copy PATH@OFFSET" or "fetch".
std::vector<std::string> steps_of(const ChunkedRebuild& rebuild) {
    // The offset shown is the one in the unpacked installed file, not in an archive.
    std::vector<std::string> steps;
    for (const auto& step : rebuild.steps)
        steps.push_back(step.copy
                            ? "copy " + step.copy->path + "@" + std::to_string(step.copy->offset)
                            : "fetch");
    return steps;
}

TEST(ChunkPlan, a_changed_file_fetches_only_the_chunks_no_installed_file_holds) {
    const Chunked next = chunked("big.bin", 5000, {{"a"}, {"b2"}, {"c"}, {"d", 60}});
    const Chunked old = chunked("big.bin", 300, {{"a"}, {"b"}, {"c"}, {"d", 60}});
    // The 40 bytes of x come first, so b2 is found at offset 40, which is no multiple of the usual
    // chunk length.
    const Chunked other = chunked("other.bin", 0, {{"x", 40}, {"b2"}});
    Planned in{{&next.entry}, {{"big.bin", next.table}}, installed_of({old, other}), {}, {}};
    const ChunkPlan plan = in.plan();
    ASSERT_EQ(plan.rebuilds.size(), 1U);
    EXPECT_EQ(plan.rebuilds[0].entry, &next.entry);
    // Compares addresses: the rebuild refers to the caller's table and holds no copy.
    EXPECT_EQ(plan.rebuilds[0].table, &in.next_tables.at("big.bin"));
    EXPECT_EQ(steps_of(plan.rebuilds[0]),
              (std::vector<std::string>{"copy big.bin@0", "copy other.bin@40", "copy big.bin@200",
                                        "copy big.bin@300"}))
        << "a chunk is taken from any installed file, at any offset";
    EXPECT_TRUE(plan.pieces.empty());
    // Three chunks of 100 bytes and one of 60, counted unpacked.
    EXPECT_EQ(plan.copied_bytes, 360U);

    const Chunked changed = chunked("big.bin", 5000, {{"a"}, {"new"}, {"c"}, {"d", 61}});
    Planned again{{&changed.entry}, {{"big.bin", changed.table}}, installed_of({old}), {}, {}};
    const ChunkPlan fetching = again.plan();
    ASSERT_EQ(fetching.rebuilds.size(), 1U);
    EXPECT_EQ(steps_of(fetching.rebuilds[0]),
              (std::vector<std::string>{"copy big.bin@0", "fetch", "copy big.bin@200", "fetch"}))
        << "the same digest with another length is other bytes";
    ASSERT_EQ(fetching.pieces.size(), 2U);
    // Pieces are placed in the archive: chunk 1 lies one compressed chunk of 50 past 5000, and
    // chunk 3 lies three past it, at 5150.
    EXPECT_EQ(fetching.pieces[0].offset, 5050U);
    EXPECT_EQ(fetching.pieces[0].length, 50U);
    EXPECT_EQ(fetching.pieces[0].chunk, std::optional<std::size_t>(1));
    EXPECT_EQ(fetching.pieces[0].entry, &changed.entry);
    EXPECT_EQ(fetching.pieces[1].offset, 5150U);
    EXPECT_EQ(fetching.pieces[1].chunk, std::optional<std::size_t>(3));
    EXPECT_EQ(fetching.copied_bytes, 200U);
    // Fetched bytes are counted compressed, 50 for the new chunk and 61 / 2 = 30 for the last,
    // whereas copied bytes are counted unpacked.
    EXPECT_EQ(fetching.fetched_piece_bytes, 80U);
}

TEST(ChunkPlan, files_without_a_table_or_without_a_chunk_to_copy_are_fetched_whole) {
    const Chunked old = chunked("big.bin", 0, {{"a"}, {"b"}});
    const Chunked rebuilt = chunked("big.bin", 9000, {{"a"}, {"z"}});
    const Chunked all_new = chunked("fresh.bin", 100, {{"p"}, {"q"}});
    // Its only chunk is in the installed build, but its table is left out of next_tables below, so
    // nothing can be matched and the file is fetched whole.
    const Chunked untabled = chunked("lost.bin", 4000, {{"a"}});
    const ListedEntry small = plain("small.txt", 7000, 10);
    Planned in{{&all_new.entry, &untabled.entry, &small, &rebuilt.entry},
               {{"big.bin", rebuilt.table}, {"fresh.bin", all_new.table}},
               installed_of({old}),
               {},
               {}};
    const ChunkPlan plan = in.plan();
    ASSERT_EQ(plan.rebuilds.size(), 1U);
    EXPECT_EQ(plan.rebuilds[0].entry, &rebuilt.entry);
    EXPECT_EQ(plan.whole,
              (std::vector<const ListedEntry*>{&all_new.entry, &untabled.entry, &small}));
    std::vector<std::pair<std::uint64_t, bool>> pieces;
    for (const auto& piece : plan.pieces)
        pieces.emplace_back(piece.offset, piece.chunk.has_value());
    // The rebuilt file adds just its second chunk, at 9000 + 50; the other three pieces are whole
    // entries and carry no chunk index.
    EXPECT_EQ(pieces, (std::vector<std::pair<std::uint64_t, bool>>{
                          {100, false}, {4000, false}, {7000, false}, {9050, true}}))
        << "whole entries and chunks together, in archive order";
    // In archive order: two chunks of fresh.bin, one of lost.bin, the 10 bytes of small.txt and
    // the one new chunk of big.bin.
    EXPECT_EQ(plan.fetched_piece_bytes, 100U + 50U + 10U + 50U);
    EXPECT_EQ(plan.copied_bytes, 100U);
}

TEST(ChunkPlan, files_that_may_not_serve_and_sources_that_fail_their_check_are_not_used) {
    // The chunk a appears twice, so the plan needs the verdict on its sources a second time.
    const Chunked next = chunked("big.bin", 0, {{"a"}, {"b"}, {"a"}});
    const Chunked old = chunked("big.bin", 0, {{"a"}, {"b"}});
    const Chunked spare = chunked("spare.bin", 0, {{"a"}});
    const Chunked tampered = chunked("tampered.bin", 0, {{"b"}});
    std::map<std::string, int> checks;
    Planned in{{&next.entry},
               {{"big.bin", next.table}},
               installed_of({old, spare, tampered}),
               [](const std::string& path) { return path != "tampered.bin"; },
               [&checks](const ChunkSource& source, const Chunk&) {
                   // Counts the checks for each source and fails just big.bin@0, so a has to come
                   // from spare.bin, while b still comes from big.bin at 100.
                   ++checks[source.path + "@" + std::to_string(source.offset)];
                   return source.path != "big.bin" || source.offset != 0;
               }};
    const ChunkPlan plan = in.plan();
    ASSERT_EQ(plan.rebuilds.size(), 1U);
    EXPECT_EQ(
        steps_of(plan.rebuilds[0]),
        (std::vector<std::string>{"copy spare.bin@0", "copy big.bin@100", "copy spare.bin@0"}));
    // The whole map is compared, so a check of tampered.bin would show as an extra key, even
    // though it holds b too.
    EXPECT_EQ(checks, (std::map<std::string, int>{
                          {"big.bin@0", 1}, {"big.bin@100", 1}, {"spare.bin@0", 1}}))
        << "each source is read once however often it serves, and an unusable file never";

    // With every installed file ruled out there is nothing to copy, so the entry moves from the
    // rebuilds to the files fetched whole.
    in.usable = [](const std::string&) { return false; };
    const ChunkPlan none = in.plan();
    EXPECT_TRUE(none.rebuilds.empty());
    EXPECT_EQ(none.whole, std::vector<const ListedEntry*>{&next.entry});
}

}  // namespace
}  // namespace torva

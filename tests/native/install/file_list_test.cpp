// The published file list is outside input: read strictly, and refused whole when any entry
// could land where the unpacker would never write.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "install/release/file_list.hpp"

namespace torva {
namespace {

// Sixty-four hex digits, the length of a sha256 in text. The archive and the file entries share
// it. It is lower case because reading lowers digests, so the byte-for-byte comparison of a
// written-back list can hold.
const std::string kDigest(64, 'a');

// Builds a valid file entry that a test can then break in one place. 493 is 0755 in decimal.
// `length` counts the bytes in the archive and `size` the bytes once unpacked, so `size` stays 4
// whatever `length` a caller passes; method 8 is deflate, where the two may differ.
Json file_entry(const std::string& path, std::uint64_t offset = 0, std::uint64_t length = 4) {
    return Json{
        {"path", path},      {"type", "file"},
        {"mode", 493},       {"size", 4},
        {"sha256", kDigest}, {"data", {{"offset", offset}, {"length", length}, {"method", 8}}}};
}

// The archive is always 1000 bytes long, so an entry's offset plus length must stay within 1000.
// `unpacked` has to equal the sum of the file sizes, or the list is refused for its total rather
// than for what the test is about.
std::string list_of(const Json& entries, std::uint64_t unpacked) {
    return dump_json(Json{{"format", 1},
                          {"archiveSha256", kDigest},
                          {"archiveSizeBytes", 1000},
                          {"unpackedBytes", unpacked},
                          {"entries", entries}});
}

TEST(FileList, a_well_formed_list_reads_back_as_published) {
    const Json entries =
        Json::array({Json{{"path", "Torva.app"}, {"type", "dir"}, {"mode", 0777}},
                     file_entry("Torva.app/Torva", 10, 20),
                     Json{{"path", "Torva.app/Current"}, {"type", "link"}, {"target", "Torva"}}});
    // Only the file counts towards the total of 4; the folder and the link add nothing. The
    // folder's 0777 loses its two write bits for group and others, which gives 0755.
    auto list = parse_file_list(list_of(entries, 4));
    ASSERT_TRUE(list.ok()) << list.error().display();
    ASSERT_EQ(list->entries.size(), 3U);
    EXPECT_EQ(list->entries[0].mode, 0755U) << "group and others never get write permission";
    EXPECT_EQ(list->entries[1].data.offset, 10U);
    EXPECT_EQ(list->entries[1].data.method, ZipMethod::deflate);
    EXPECT_EQ(list->entries[2].target, "Torva");
    EXPECT_EQ(parse_file_list(dump_json(encode_file_list(*list)))->entries.size(), 3U);
}

// A list of many entries takes seconds to read; a pause must not wait for the end. The list here
// is cut short near its end: reading it to the end would find that, so a pause that answers as a
// pause proves the reading stopped before it got there.
TEST(FileList, a_pause_stops_the_reading_of_a_long_list_before_its_end) {
    // Every entry points at the same four archive bytes, which the reader accepts, so 20000
    // entries fit an archive of 1000 bytes. The names must differ, since a path given twice is
    // refused.
    Json entries = Json::array();
    for (int i = 0; i < 20000; ++i) entries.push_back(file_entry("f" + std::to_string(i), 0, 4));
    const std::string whole = list_of(entries, std::uint64_t{20000} * 4);
    const std::string cut = whole.substr(0, whole.size() - 100);
    CancelSignal pause;
    // `rfind(text, 0) == 0` asks whether the message starts with the text. The signal is passed
    // here but not yet raised, so this also shows that merely watching for a pause changes no
    // answer.
    EXPECT_EQ(parse_file_list(cut, &pause).error().display().rfind("json: file list: ", 0), 0U)
        << "without a pause the cut is found";
    EXPECT_EQ(parse_file_list(whole, &pause)->entries.size(), 20000U);
    // Once raised, the signal stays raised: both readings below answer as cancelled, the broken
    // list and the whole one alike.
    pause.raise();
    EXPECT_EQ(parse_file_list(cut, &pause).error().display(), "install: cancelled");
    EXPECT_EQ(parse_file_list(whole, &pause).error().display(), "install: cancelled");
}

TEST(FileList, a_listed_folder_is_always_open_to_its_owner_and_a_file_keeps_its_mode) {
    struct Case {
        std::string type;
        unsigned listed;
        unsigned read;
    };
    // A folder gains the owner's bits 0700: 0555 becomes 0755, 0 becomes 0700, and 0750 already
    // has them. The same 0555 on a file is kept as it is.
    const std::vector<Case> cases = {
        {"dir", 0555, 0755}, {"dir", 0, 0700}, {"dir", 0750, 0750}, {"file", 0555, 0555}};
    for (const auto& c : cases) {
        Json entry = c.type == "dir" ? Json{{"path", "Torva.app"}, {"type", "dir"}}
                                     : file_entry("Torva.app");
        entry["mode"] = c.listed;
        // A folder entry has no size, so its list must state 0 unpacked bytes, while the file's
        // list states 4.
        auto list = parse_file_list(list_of(Json::array({entry}), c.type == "dir" ? 0 : 4));
        ASSERT_TRUE(list.ok()) << list.error().display();
        EXPECT_EQ(list->entries[0].mode, c.read) << c.type << " listed as " << std::oct << c.listed;
    }
}

TEST(FileList, lists_the_unpacker_would_refuse_are_refused_whole) {
    auto link = [](const std::string& path, const std::string& target) {
        return Json{{"path", path}, {"type", "link"}, {"target", target}};
    };
    // Method 0 stores bytes unchanged, so the length in the archive must equal the size. Here 5
    // bytes are listed for a file of 4.
    Json stored = file_entry("a", 0, 5);
    stored["data"]["method"] = 0;
    Json odd_method = file_entry("a");
    odd_method["data"]["method"] = 12;
    // Each list has one thing wrong. For the archive's end, 998 + 4 = 1002 passes the 1000 bytes
    // that `list_of` states.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"an absolute path", Json::array({file_entry("/etc/passwd")})},
        {"a climbing path", Json::array({file_entry("a/../../b")})},
        {"a path not in its normal form", Json::array({file_entry("a//b")})},
        {"a path given twice", Json::array({file_entry("a"), file_entry("a")})},
        {"a link out of the build", Json::array({link("a", "../../etc"), file_entry("b")})},
        {"a file through a link", Json::array({link("d", "e"), file_entry("d/f")})},
        {"a file through a file", Json::array({file_entry("d"), file_entry("d/f")})},
        {"data past the archive's end", Json::array({file_entry("a", 998, 4)})},
        {"stored data of another length", Json::array({stored})},
        {"a method the launcher cannot inflate", Json::array({odd_method})},
    };
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        // The check below asks only whether the list was refused, not why. The total is therefore
        // counted to fit, 4 for each file, so that a wrong sum cannot be the reason.
        std::uint64_t unpacked = 0;
        for (const auto& entry : entries)
            if (entry["type"] == "file") unpacked += 4;
        EXPECT_FALSE(parse_file_list(list_of(entries, unpacked)).ok());
    }
    EXPECT_FALSE(parse_file_list(list_of(Json::array({file_entry("a")}), 5)).ok())
        << "files that do not add up to the stated size";
    // The largest 64-bit value plus 5 wraps round to 4, exactly the total stated below, so a plain
    // sum would match. Looking for "2^64" in the message shows that the overflow itself was
    // noticed.
    Json huge = file_entry("a");
    huge["size"] = std::numeric_limits<std::uint64_t>::max();
    Json small = file_entry("b");
    small["size"] = 5;
    const auto wrapped = parse_file_list(list_of(Json::array({huge, small}), 4));
    ASSERT_FALSE(wrapped.ok()) << "sizes whose sum wraps round to the stated total";
    EXPECT_NE(wrapped.error().display().find("2^64"), std::string::npos)
        << wrapped.error().display();
    EXPECT_FALSE(parse_file_list(R"({"format":2,"entries":[]})").ok());
}

// Differs from `kDigest`, so a reader that took the file's digest for the table's would be caught.
const std::string kTableDigest(64, 'b');

// A list of one chunked file of `size` bytes whose table is `table`, in a companion of
// `companion_size` bytes (none without one).
std::string chunked_list(std::uint64_t size, const Json& table,
                         std::optional<std::uint64_t> companion_size = 400) {
    Json entry = file_entry("big.bin");
    entry["size"] = size;
    entry["chunks"] = table;
    // The list is parsed again so the companion can be added at its top level. Its digest is
    // written in upper case to show that reading lowers it.
    Json list = Json::parse(list_of(Json::array({entry}), size));
    if (companion_size)
        list["chunkTables"] = Json{{"url", "http://127.0.0.1:1/t.chunks"},
                                   {"sha256", std::string(64, 'C')},
                                   {"sizeBytes", *companion_size}};
    return dump_json(list);
}

Json table_ref(std::uint64_t offset, std::uint64_t length) {
    return Json{{"offset", offset}, {"length", length}, {"sha256", kTableDigest}};
}

TEST(FileList, chunk_references_read_and_are_written_back_after_the_data) {
    // A table record takes 40 bytes, so 120 bytes describe three chunks. That is the fewest that
    // can hold 3,000,000 bytes at 1 MiB each, and 80 + 120 ends within the companion's 400.
    auto list = parse_file_list(chunked_list(3'000'000, table_ref(80, 120)));
    ASSERT_TRUE(list.ok()) << list.error().display();
    ASSERT_TRUE(list->chunk_tables.has_value());
    EXPECT_EQ(list->chunk_tables->url, "http://127.0.0.1:1/t.chunks");
    EXPECT_EQ(list->chunk_tables->sha256, std::string(64, 'c')) << "digests are kept in lower case";
    EXPECT_EQ(list->chunk_tables->size_bytes, 400U);
    const ListedEntry& entry = list->entries[0];
    ASSERT_TRUE(entry.chunks.has_value());
    EXPECT_EQ(entry.chunks->offset, 80U);
    EXPECT_EQ(entry.chunks->length, 120U);
    EXPECT_EQ(entry.chunks->sha256, kTableDigest);

    // The quotes belong to the search: `"chunks"` with its closing quote cannot match inside
    // `"chunkTables"`, which stands earlier in the text.
    const std::string encoded = dump_json(encode_file_list(*list));
    EXPECT_LT(encoded.find("\"data\""), encoded.find("\"chunks\""));
    EXPECT_LT(encoded.find("\"chunkTables\""), encoded.find("\"entries\""));
    auto again = parse_file_list(encoded);
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(dump_json(encode_file_list(*again)), encoded);
}

// The kept list of a build installed before chunks existed is written back as it always was.
TEST(FileList, a_list_without_chunks_is_written_back_exactly_as_before) {
    const Json entries =
        Json::array({Json{{"path", "Torva.app"}, {"type", "dir"}, {"mode", 0755}},
                     file_entry("Torva.app/Torva", 10, 20),
                     Json{{"path", "Torva.app/Current"}, {"type", "link"}, {"target", "Torva"}}});
    auto list = parse_file_list(list_of(entries, 4));
    ASSERT_TRUE(list.ok()) << list.error().display();
    // Comparing whole strings pins the order of the keys and the decimal modes, and shows that no
    // empty `chunks` or `chunkTables` is written for a list that had none.
    EXPECT_EQ(dump_json(encode_file_list(*list)),
              "{\"format\":1,\"archiveSha256\":\"" + kDigest +
                  "\",\"archiveSizeBytes\":1000,\"unpackedBytes\":4,\"entries\":["
                  "{\"path\":\"Torva.app\",\"type\":\"dir\",\"mode\":493},"
                  "{\"path\":\"Torva.app/Torva\",\"type\":\"file\",\"mode\":493,\"size\":4,"
                  "\"sha256\":\"" +
                  kDigest +
                  "\",\"data\":{\"offset\":10,\"length\":20,\"method\":8}},"
                  "{\"path\":\"Torva.app/Current\",\"type\":\"link\",\"target\":\"Torva\"}]}");
}

TEST(FileList, chunk_references_no_table_of_their_entry_could_fill_are_refused) {
    struct Case {
        std::string name;
        std::string list;
        std::string says;
    };
    Json no_digest = table_ref(0, 40);
    no_digest.erase("sha256");
    Json bad_companion = Json::parse(chunked_list(4, table_ref(0, 40)));
    bad_companion["chunkTables"]["sha256"] = "not hex";
    // Two records from 380 end at 460, past the 400 bytes. The wrapping offset is 2^64 - 11, and
    // adding 40 gives 29, which would look inside the companion if only the sum were compared.
    // Five records would need five chunks from 4 bytes, and two chunks hold at most 2 MiB of the 3
    // MiB file.
    const std::vector<Case> cases = {
        {"a table without a companion", chunked_list(4, table_ref(0, 40), std::nullopt),
         "names no companion"},
        {"a table past the companion's end", chunked_list(4, table_ref(380, kChunkRecordBytes * 2)),
         "outside the companion"},
        {"a table whose end wraps round", chunked_list(4, table_ref(~std::uint64_t{0} - 10, 40)),
         "outside the companion"},
        {"a table of no records", chunked_list(4, table_ref(0, 0)), "whole number of records"},
        {"a table of part of a record", chunked_list(4, table_ref(0, 60)),
         "whole number of records"},
        {"more chunks than the file has bytes",
         chunked_list(4, table_ref(0, kChunkRecordBytes * 5)), "cannot cut 4 bytes into 5 chunks"},
        {"fewer chunks than the longest chunk allows",
         chunked_list(3 << 20, table_ref(0, kChunkRecordBytes * 2)), "into 2 chunks"},
        {"a reference without its digest", chunked_list(4, no_digest), "sha256"},
        {"a companion whose digest is no digest", dump_json(bad_companion), "not a sha256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = parse_file_list(c.list);
        ASSERT_FALSE(list.ok());
        // Matching part of the message ties each refusal to its own rule, so a case cannot pass
        // because some other check refused it first.
        EXPECT_NE(list.error().display().find(c.says), std::string::npos) << list.error().display();
    }
    // These two lists sit exactly on the limits the cases above overstep: three full chunks for 3
    // MiB, and a table where 360 + 40 is exactly 400.
    EXPECT_TRUE(parse_file_list(chunked_list(3 << 20, table_ref(0, kChunkRecordBytes * 3))).ok())
        << "three chunks of at most 1 MiB hold 3 MiB";
    EXPECT_TRUE(parse_file_list(chunked_list(4, table_ref(360, 40))).ok())
        << "a table that ends at the companion's end";
}

}  // namespace
}  // namespace torva

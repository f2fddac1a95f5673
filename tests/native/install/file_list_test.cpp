// The published file list is outside input: read strictly, and refused whole when any entry
// could land where the unpacker would never write.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "install/release/file_list.hpp"

namespace torva {
namespace {

const std::string kDigest(64, 'a');

Json file_entry(const std::string& path, std::uint64_t offset = 0, std::uint64_t length = 4) {
    return Json{
        {"path", path},      {"type", "file"},
        {"mode", 493},       {"size", 4},
        {"sha256", kDigest}, {"data", {{"offset", offset}, {"length", length}, {"method", 8}}}};
}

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
    Json entries = Json::array();
    for (int i = 0; i < 20000; ++i) entries.push_back(file_entry("f" + std::to_string(i), 0, 4));
    const std::string whole = list_of(entries, std::uint64_t{20000} * 4);
    const std::string cut = whole.substr(0, whole.size() - 100);
    CancelSignal pause;
    EXPECT_EQ(parse_file_list(cut, &pause).error().display().rfind("json: file list: ", 0), 0U)
        << "without a pause the cut is found";
    EXPECT_EQ(parse_file_list(whole, &pause)->entries.size(), 20000U);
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
    const std::vector<Case> cases = {
        {"dir", 0555, 0755}, {"dir", 0, 0700}, {"dir", 0750, 0750}, {"file", 0555, 0555}};
    for (const auto& c : cases) {
        Json entry = c.type == "dir" ? Json{{"path", "Torva.app"}, {"type", "dir"}}
                                     : file_entry("Torva.app");
        entry["mode"] = c.listed;
        auto list = parse_file_list(list_of(Json::array({entry}), c.type == "dir" ? 0 : 4));
        ASSERT_TRUE(list.ok()) << list.error().display();
        EXPECT_EQ(list->entries[0].mode, c.read) << c.type << " listed as " << std::oct << c.listed;
    }
}

TEST(FileList, lists_the_unpacker_would_refuse_are_refused_whole) {
    auto link = [](const std::string& path, const std::string& target) {
        return Json{{"path", path}, {"type", "link"}, {"target", target}};
    };
    Json stored = file_entry("a", 0, 5);
    stored["data"]["method"] = 0;
    Json odd_method = file_entry("a");
    odd_method["data"]["method"] = 12;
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
        std::uint64_t unpacked = 0;
        for (const auto& entry : entries)
            if (entry["type"] == "file") unpacked += 4;
        EXPECT_FALSE(parse_file_list(list_of(entries, unpacked)).ok());
    }
    EXPECT_FALSE(parse_file_list(list_of(Json::array({file_entry("a")}), 5)).ok())
        << "files that do not add up to the stated size";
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

}  // namespace
}  // namespace torva

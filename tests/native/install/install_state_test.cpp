/*
 * Checks that times and install records go to text and back without loss, and that an unusable
 * record reads as no record. The time tests come first and call parse_rfc3339 and format_rfc3339
 * directly. The record tests start from sample_state, whose encoding is both compared with fixed
 * text and cut up to make damaged files. In the reading table, each case arranges the record's
 * place in a TestApp, and the outcome of read_install_state goes to that case's check. The last
 * test writes over an older file and reads the result back.
 */
#include <gtest/gtest.h>

#include "install/installed/install_state.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TestApp;
using test::write_file;

// Dereferences the parse result without a check, so pass only text known to parse. Text meant to
// be refused goes to parse_rfc3339 itself.
UtcTime at(const char* text) {
    return *parse_rfc3339(text);
}

// The folder is a parameter because reading answers a record only while its install folder exists:
// tests that read back need a real one, tests that only format can use a fixed path. last_error
// stays unset, which gives the null in the expected texts.
InstallState sample_state(const fs::path& folder) {
    InstallState state;
    state.channel = "dev";
    state.manifest_url = "https://r.example/manifest/torva-dev.json";
    state.installed_version = "0.3.1";
    state.installed_build_id = "b42";
    state.installed_at = at("2026-12-15T02:11:27.123456Z");
    state.install_path = folder;
    state.executable = "Torva.app";
    state.server = ServerInfo{"서울", "10.0.0.5", 7777};
    // One microsecond after installed_at, so swapping the two times would show in the expected
    // text.
    state.last_checked = at("2026-12-15T02:11:27.123457Z");
    state.project = "torva";
    // Kept as text, not as an instant: the expected record repeats it with its +09:00 offset,
    // while the two times above are written in UTC.
    state.released_at = "2026-12-14T09:00:00+09:00";
    return state;
}

TEST(Rfc3339, writes_fraction_digits_only_as_the_instant_needs_them) {
    // The fraction is written in groups of three digits, as few as lose nothing. 500'000'000 ns
    // gives .500 rather than .5, and 1'000 ns, a single microsecond, needs six digits: .000001.
    const std::pair<long long, const char*> cases[] = {
        {0, "2026-12-15T02:11:27Z"},
        {500'000'000, "2026-12-15T02:11:27.500Z"},
        {123'456'000, "2026-12-15T02:11:27.123456Z"},
        {123'456'789, "2026-12-15T02:11:27.123456789Z"},
        {1'000, "2026-12-15T02:11:27.000001Z"},
    };
    for (const auto& [nanos, text] : cases) {
        EXPECT_EQ(format_rfc3339(at("2026-12-15T02:11:27Z") + std::chrono::nanoseconds(nanos)),
                  text);
    }
}

TEST(Rfc3339, reads_offsets_into_utc_and_refuses_what_is_not_a_date_time) {
    EXPECT_EQ(format_rfc3339(at("2026-12-15T11:11:27+09:00")), "2026-12-15T02:11:27Z");
    // 20:41:27.5 plus five and a half hours passes midnight, giving 02:11:27.5 on the 15th. The
    // lower-case t is accepted as well.
    EXPECT_EQ(format_rfc3339(at("2026-12-14t20:41:27.5-05:30")), "2026-12-15T02:11:27.500Z");
    for (const char* bad :
         {"2026-12-15", "2026-02-30T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T02:11:27",
          "2026-12-15T02:11:27+0900", "2026-12-15T02:11:27.Z", "2026-12-15T02:11:27Zjunk", ""}) {
        EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
    }
}

// The instant is kept as 64-bit nanoseconds, 1677-09-21T00:12:43.145Z to 2262-04-11T23:47:16.854Z:
// what lies inside reads, whatever year its offset is written in, and what lies outside never
// wraps round to another time.
TEST(Rfc3339, reads_every_instant_a_nanosecond_count_holds_and_nothing_past_it) {
    // The local date lies past the upper end, but taking off the hour gives 23:30Z, about 17
    // minutes inside. The range therefore has to be judged after the offset is applied. The next
    // line is the mirror case at the lower end.
    EXPECT_EQ(format_rfc3339(at("2262-04-12T00:30:00+01:00")), "2262-04-11T23:30:00Z");
    EXPECT_EQ(format_rfc3339(at("1677-09-20T23:30:00-01:00")), "1677-09-21T00:30:00Z");
    // This fraction is the last nanosecond a signed 64-bit count from 1970 can hold, 2^63 - 1. One
    // more, the first text below, must be refused.
    EXPECT_EQ(format_rfc3339(at("2262-04-11T23:47:16.854775807Z")),
              "2262-04-11T23:47:16.854775807Z");
    // The offsets also work the other way: 23:00 at -01:00 is midnight UTC on the 12th, past the
    // end. 00:12:43Z without a fraction is about 0.145 s before the earliest instant.
    for (const char* outside : {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:00:00-01:00",
                                "1677-09-21T00:30:00+01:00", "1677-09-21T00:12:43Z",
                                "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parse_rfc3339(outside).has_value()) << outside;
    }
}

TEST(InstallRecord, is_written_in_the_pretty_layout_byte_for_byte) {
    auto bytes = format_install_record(sample_state("/v/0.3.1"));
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes,
              "{\n"
              "  \"channel\": \"dev\",\n"
              "  \"manifestUrl\": \"https://r.example/manifest/torva-dev.json\",\n"
              "  \"installedVersion\": \"0.3.1\",\n"
              "  \"installedBuildId\": \"b42\",\n"
              "  \"installedAt\": \"2026-12-15T02:11:27.123456Z\",\n"
              "  \"installPath\": \"/v/0.3.1\",\n"
              "  \"executable\": \"Torva.app\",\n"
              "  \"server\": {\n"
              "    \"name\": \"서울\",\n"
              "    \"host\": \"10.0.0.5\",\n"
              "    \"port\": 7777\n"
              "  },\n"
              "  \"lastChecked\": \"2026-12-15T02:11:27.123457Z\",\n"
              "  \"lastError\": null,\n"
              "  \"project\": \"torva\",\n"
              "  \"releasedAt\": \"2026-12-14T09:00:00+09:00\"\n"
              "}");
    // The byte 0xff cannot occur in UTF-8, so this path has no JSON form and formatting must
    // answer an error.
    EXPECT_EQ(format_install_record(sample_state("/v/\xff")).error().kind(), ErrorKind::json);
}

TEST(InstallRecord, is_answered_compactly_in_the_same_key_order) {
    auto state = sample_state("/v/0.3.1");
    state.server.reset();
    state.last_checked.reset();
    state.released_at.reset();
    EXPECT_EQ(
        dump_json(encode_install_state(state)),
        R"({"channel":"dev","manifestUrl":"https://r.example/manifest/torva-dev.json","installedVersion":"0.3.1",)"
        R"("installedBuildId":"b42","installedAt":"2026-12-15T02:11:27.123456Z","installPath":"/v/0.3.1",)"
        R"("executable":"Torva.app","server":null,"lastChecked":null,"lastError":null,)"
        R"("project":"torva","releasedAt":null})");
}

// check gets the whole Outcome because three results are told apart: an error, success without a
// record, and success with one.
struct RecordCase {
    const char* what;
    std::function<void(TestApp&)> arrange;
    std::function<void(const Outcome<std::optional<InstallState>>&)> check;
};

// No usable record counts as success with an empty value, not as an error.
void expect_absent(const Outcome<std::optional<InstallState>>& read) {
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_FALSE(read.value().has_value());
}

Json record_json(const fs::path& folder) {
    return encode_install_state(sample_state(folder));
}

TEST(InstallRecord, reading_answers_the_record_only_when_it_is_usable) {
    const RecordCase cases[] = {
        {"missing", [](TestApp&) {}, expect_absent},
        {"empty object", [](TestApp& app) { write_file(app.record(), "{}"); }, expect_absent},
        {"truncated",
         [](TestApp& app) {
             write_file(app.record(), record_json(app.versions()).dump().substr(0, 40));
         },
         expect_absent},
        {"install folder gone",
         [](TestApp& app) {
             write_file(app.record(), record_json(app.versions() / "gone").dump());
         },
         expect_absent},
        {"build id as number",
         [](TestApp& app) {
             // Without this folder the record would be absent anyway, as in the case above, and
             // the numeric build id would go untested.
             fs::create_directories(app.versions());
             Json j = record_json(app.versions());
             j["installedBuildId"] = 42;
             write_file(app.record(), j.dump());
         },
         expect_absent},
        {"repeated key",
         [](TestApp& app) {
             fs::create_directories(app.versions());
             std::string text = record_json(app.versions()).dump();
             // Swaps the closing brace for a second channel and a new brace. A reader that let the
             // last key win would answer "beta".
             write_file(app.record(), text.substr(0, text.size() - 1) + R"(,"channel":"beta"})");
         },
         expect_absent},
        // A damaged record is read at every start: it must read as nothing, never crash.
        {"nested past any sense",
         [](TestApp& app) {
             fs::create_directories(app.versions());
             std::string text = record_json(app.versions()).dump();
             // Dropping the record's opening brace makes the nested value the first member of an
             // otherwise complete record. The brackets balance, so depth alone rules it out.
             write_file(app.record(), R"({"zz":)" + std::string(100000, '[') +
                                          std::string(100000, ']') + "," + text.substr(1));
         },
         expect_absent},
        {"150,000 unknown members beside the record",
         [](TestApp& app) {
             fs::create_directories(app.versions());
             std::string text = record_json(app.versions()).dump();
             std::string wide = "{";
             // Each member ends in a comma, so the record's own members can follow directly.
             // Width, unlike depth, is no reason to refuse.
             for (int i = 0; i < 150000; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
             write_file(app.record(), wide + text.substr(1));
         },
         [](const Outcome<std::optional<InstallState>>& read) {
             ASSERT_TRUE(read.ok() && read.value().has_value());
         }},
        {"launcher.json is a folder", [](TestApp& app) { fs::create_directories(app.record()); },
         [](const Outcome<std::optional<InstallState>>& read) {
             // Something that cannot be read as a file stands in the record's place, and this is
             // reported as an error rather than as no record.
             ASSERT_FALSE(read.ok());
             EXPECT_EQ(read.error().display(), "io: Is a directory (os error 21)");
         }},
        {"offset and missing optional keys",
         [](TestApp& app) {
             fs::create_directories(app.versions());
             Json j = record_json(app.versions());
             j["installedAt"] = "2026-12-15T11:11:27+09:00";
             j.erase("server");
             j.erase("lastChecked");
             j.erase("lastError");
             j["unknown"] = true;
             write_file(app.record(), j.dump());
         },
         [](const Outcome<std::optional<InstallState>>& read) {
             ASSERT_TRUE(read.ok() && read.value().has_value());
             // Encoding the answer shows that the three erased keys read the same as null, and
             // that the unknown one is not carried along.
             Json answer = encode_install_state(*read.value());
             EXPECT_EQ(answer["installedAt"], "2026-12-15T02:11:27Z");
             EXPECT_TRUE(answer["server"].is_null() && answer["lastChecked"].is_null() &&
                         answer["lastError"].is_null());
             EXPECT_FALSE(answer.contains("unknown"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp app;
        c.arrange(app);
        c.check(read_install_state(app.context));
    }
}

TEST(InstallRecord, writing_replaces_the_file_whole_and_leaves_no_temporary_behind) {
    TestApp app;
    fs::create_directories(app.versions() / "0.3.1");
    // Longer than the new record, so writing over it in place without cutting it short would leave
    // padding behind the new text.
    write_file(app.record(), R"({"old":true,"padding":")" + std::string(4096, 'x') + "\"}");
    auto state = sample_state(app.versions() / "0.3.1");
    ASSERT_TRUE(write_install_state(app.context, state).ok());
    EXPECT_EQ(read_file(app.record()), *format_install_record(state));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(app.app_data())) ++entries;
    EXPECT_EQ(entries, 2);  // launcher.json and versions
    auto read = read_install_state(app.context);
    ASSERT_TRUE(read.ok() && read.value().has_value());
    EXPECT_EQ(encode_install_state(*read.value()), encode_install_state(state));
}

}  // namespace
}  // namespace torva

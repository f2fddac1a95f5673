// The doors through which outside JSON comes in: a page call and the parser every door uses.
#include "commands/page_call.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace torva {
namespace {

// Builds arrays inside one another: nested(2) gives [[]], and nested(0) gives an empty text, which
// is not JSON.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// 256 levels are the last depth accepted and 257 the first refused. The depth of 100000 shows that
// the refusal holds far past the limit as well.
TEST(ParseJson, refuses_nesting_past_the_limit_without_building_it) {
    EXPECT_TRUE(parse_json(nested(256)).ok());
    for (std::size_t depth : {257U, 100000U}) {
        auto parsed = parse_json(nested(depth));
        ASSERT_FALSE(parsed.ok()) << depth;
        EXPECT_EQ(parsed.error().reason, "nesting deeper than 256 levels");
    }
    auto under = parse_json(R"({"a":{"b":[)" + nested(300) + "]}}");
    ASSERT_FALSE(under.ok());
    // The error names the object keys that lead to the place, outermost first. The arrays on the
    // way add no entry, which is why the path is just a and b.
    EXPECT_EQ(under.error().too_deep_under, (std::vector<std::string>{"a", "b"}));
}

TEST(ParseJson, finds_members_of_a_very_wide_object) {
    std::string wide = "{";
    for (int i = 0; i < 150000; ++i)
        wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Each member was written with a comma after it, so the last comma is overwritten with the
    // closing brace: {"k0":0,"k1":1, would become {"k0":0,"k1":1}.
    wide.back() = '}';
    auto parsed = parse_json(wide);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().size(), 150000U);
    EXPECT_EQ(parsed.value()["k149999"], 149999);
}

TEST(ParseJson, refuses_a_repeated_key_only_when_asked) {
    // The repeated key sits one level down, inside a, so the strict reading has to look into inner
    // objects too.
    const std::string text = R"({"a":{"k":1,"k":2}})";
    EXPECT_TRUE(parse_json(text).ok());
    auto strict = parse_json(text, {.duplicates = DuplicateKeys::refused});
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().reason, "duplicate field `k`");
}

TEST(ParseJson, a_repeated_key_where_allowed_takes_its_last_value_and_keys_stay_apart) {
    auto parsed = parse_json(R"({"a":{"k":1,"k":[2]},"b":{"k":3}})");
    ASSERT_TRUE(parsed.ok());
    // The second k replaces the first even though its type differs: 1 gives way to the array [2],
    // and nothing is merged. The k under b keeps its own value, 3.
    EXPECT_EQ(parsed.value(), JsonValue::parse(R"({"a":{"k":[2]},"b":{"k":3}})"));
    EXPECT_TRUE(parse_json(R"([{"k":1},{"k":2}])", {.duplicates = DuplicateKeys::refused}).ok())
        << "the same key in two objects is no repetition";
}

TEST(ParseJson, a_syntax_error_is_reported_before_a_broken_rule) {
    // Breaks both rules at once. The repeated k comes first in the text and the stray comma after
    // it, so the parser must read on past the repetition before it decides what to report.
    auto parsed = parse_json(R"({"k":1,"k":2,})", {.duplicates = DuplicateKeys::refused});
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().reason.find("syntax error"), std::string::npos)
        << parsed.error().reason;
}

// Reading an array costs the same for each of its objects, however many came before: a reader
// that walks the array after each object it closes takes ten minutes here, and is caught
// by the test run's 180 s hang guard (a benchmark, bench/file-list, measures the speed itself).
TEST(ParseJson, reads_one_and_a_half_million_objects_in_one_array) {
    constexpr std::size_t kObjects = 1500000;
    std::string text = "[";
    for (std::size_t i = 0; i < kObjects; ++i) text += "{},";
    // The final object has no comma after it and carries a mark. It makes the count kObjects + 1
    // and proves that the end of the array was read.
    text += R"({"last":true}])";
    // The text is two levels deep, an array of objects, so a limit of 8 leaves room.
    auto parsed = parse_json(text, {.max_depth = 8, .duplicates = DuplicateKeys::refused});
    ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
    ASSERT_EQ(parsed.value().size(), kObjects + 1);
    EXPECT_EQ(parsed.value().back()["last"], true);
}

TEST(PageCall, reads_a_call_or_says_why_it_cannot) {
    struct Case {
        const char* what;
        std::string text;
        // Holds the command name when the call is read and the full rejection text when it is not.
        std::string command_or_rejection;
        bool read;
    };
    // Where the nesting is too deep decides the text: under args the rejection can name the
    // command and the argument, but inside the command itself there is no name to give, so the
    // call counts as malformed.
    const Case cases[] = {
        {"a call", R"({"command":"auth_status","args":{"x":1}})", "auth_status", true},
        {"no args", R"({"command":"auth_status"})", "auth_status", true},
        {"not an object", "[1]", "malformed bridge call", false},
        {"no command", R"({"args":{}})", "malformed bridge call", false},
        {"a command that is no text", R"({"command":5})", "malformed bridge call", false},
        {"not JSON", "{", "malformed bridge call", false},
        {"an argument nested too deep",
         R"({"command":"download_and_install","args":{"manifestUrl":"u","manifest":)" +
             nested(100000) + "}}",
         "invalid args `manifest` for command `download_and_install`: nesting deeper than 256 "
         "levels",
         false},
        {"a command nested too deep", R"({"command":)" + nested(100000) + "}",
         "malformed bridge call", false},
        {"larger than any call",
         R"({"command":"a","args":{"x":")" + std::string(5 << 20, 'x') + "\"}}",
         "the bridge call is larger than 4 MiB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto call = read_page_call(c.text);
        ASSERT_EQ(call.ok(), c.read);
        EXPECT_EQ(c.read ? call->command : call.error(), c.command_or_rejection);
    }
    // A call without args reads as one with an empty record, so later code finds an object there
    // and not null.
    EXPECT_EQ(read_page_call(R"({"command":"a"})")->args, JsonValue::object());
}

TEST(CallArgs, a_record_given_alone_meets_the_same_limit_as_inside_a_page_call) {
    struct Case {
        const char* what;
        std::string record;
        std::optional<std::string> rejection;  // nothing when read
    };
    const std::string too_deep =
        "invalid args `manifest` for command `download_and_install`: nesting deeper than 256 "
        "levels";
    // The record itself is one level, so nested(255) inside it makes 256 and passes, while
    // nested(256) makes 257 and fails. Inside a page call the same record lies one level deeper,
    // yet the outcome must not change.
    const Case cases[] = {
        {"at the limit", R"({"manifest":)" + nested(255) + "}", std::nullopt},
        {"one level past it", R"({"manifest":)" + nested(256) + "}", too_deep},
        {"far past it", R"({"manifest":)" + nested(100000) + "}", too_deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto alone = read_call_args("download_and_install", c.record);
        auto in_call =
            read_page_call(R"({"command":"download_and_install","args":)" + c.record + "}");
        ASSERT_EQ(alone.ok(), !c.rejection);
        ASSERT_EQ(in_call.ok(), !c.rejection);
        if (!c.rejection) {
            EXPECT_EQ(alone.value(), in_call->args);
            // A record that was read has no error to look at, so the checks below are skipped.
            continue;
        }
        EXPECT_EQ(alone.error().fault, ArgsFault::rejected);
        EXPECT_EQ(alone.error().text, *c.rejection);
        EXPECT_EQ(in_call.error(), *c.rejection);
    }
    auto not_json = read_call_args("auth_status", "{\"x\":");
    ASSERT_FALSE(not_json.ok());
    EXPECT_EQ(not_json.error().fault, ArgsFault::not_json);
    // Too deep as well, but the excess lies under no key, so it is reported with the same fault as
    // broken JSON.
    auto too_deep_array = read_call_args("auth_status", nested(300));
    ASSERT_FALSE(too_deep_array.ok());
    EXPECT_EQ(too_deep_array.error().fault, ArgsFault::not_json) << "no argument to name";
}

}  // namespace
}  // namespace torva

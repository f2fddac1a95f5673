#include <gtest/gtest.h>

#include "commands/args.hpp"

namespace torva {
namespace {

struct ArgCase {
    const char* what;
    Json args;
    std::string expected;  // the value read, or the rejection text
    bool accepted;
};

// A text argument reads the same whether it is copied out or taken as a secret; a taken secret
// leaves an empty text in the record, so no copy of it stays behind there.
TEST(ArgReader, decodes_page_arguments_or_rejects_with_the_invalid_args_text) {
    const ArgCase cases[] = {
        {"present", Json{{"username", "alice"}}, "alice", true},
        {"extra members ignored", Json{{"username", "alice"}, {"other", 1}}, "alice", true},
        {"missing key", Json::object(),
         "invalid args `username` for command `auth_login`: command auth_login missing required "
         "key username",
         false},
        {"no record", Json(nullptr),
         "invalid args `username` for command `auth_login`: command auth_login missing required "
         "key username",
         false},
        {"number instead of text", Json{{"username", 7}},
         "invalid args `username` for command `auth_login`: invalid type: integer `7`, expected a "
         "string",
         false},
        {"null instead of text", Json{{"username", nullptr}},
         "invalid args `username` for command `auth_login`: invalid type: null, expected a string",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JsonValue args(c.args);
        auto value = ArgReader("auth_login", args).read_string("username");
        ASSERT_EQ(value.ok(), c.accepted);
        EXPECT_EQ(c.accepted ? value.value() : value.error(), c.expected);

        auto secret = ArgReader("auth_login", args).take_secret("username");
        ASSERT_EQ(secret.ok(), c.accepted);
        EXPECT_EQ(c.accepted ? std::string(secret->view()) : secret.error(), c.expected);
        if (c.accepted) {
            EXPECT_EQ(args["username"], JsonValue(""));
        }
    }
}

}  // namespace
}  // namespace torva

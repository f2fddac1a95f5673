/*
 * Runs the torva-invoke binary as a child process and checks its exit status and what it prints.
 * With a command as its argument it answers once in JSON and exits 0 for an answer or 1 for a
 * rejection, while bad usage gives 2 and an empty standard output. Without arguments it takes its
 * commands from standard input. Each test starts its own process, so none depends on another.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

using test::ProcessOptions;
using test::run_process;

const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";

TEST(InvokeDriver, prints_the_answer_as_one_ok_line_and_exits_zero) {
    auto result = run_process({kInvoke, "current_platform_cmd"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "{\"ok\":\"mac\"}\n");
}

TEST(InvokeDriver, prints_a_rejection_as_one_error_line_and_exits_one) {
    auto unknown = run_process({kInvoke, "auth_logout"});
    EXPECT_EQ(unknown.exit_status, 1);
    EXPECT_EQ(unknown.out, "{\"error\":\"Command auth_logout not found\"}\n");

    auto missing = run_process({kInvoke, "download_and_install", R"({"manifestUrl":"x"})"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.out,
              "{\"error\":\"invalid args `manifest` for command `download_and_install`: "
              "command download_and_install missing required key manifest\"}\n");
}

TEST(InvokeDriver, an_argument_nested_past_any_sense_is_an_invalid_args_rejection) {
    // Deep enough to overflow a recursive reader, short enough for one argument (128 KiB).
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    // The brackets come to 120000 bytes and the JSON around them adds about thirty, which stays
    // under 131072. They are balanced and the last brace closes the object, so depth is the only
    // thing left to reject.
    auto result = run_process(
        {kInvoke, "download_and_install", R"({"manifestUrl":"x","manifest":)" + deep + "}"});
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.out,
              "{\"error\":\"invalid args `manifest` for command `download_and_install`: "
              "nesting deeper than 256 levels\"}\n");
}

TEST(InvokeDriver, refuses_bad_usage_with_status_two) {
    // Malformed JSON given as an argument counts as bad usage here; on an input line it is
    // answered as an error instead.
    const std::vector<std::vector<std::string>> usages = {
        {kInvoke, "current_platform_cmd", "{not json"},
        {kInvoke, "a", "{}", "extra"},
        {kInvoke, "--account-url"},
        {kInvoke, "--no-such-option"},
    };
    for (const auto& argv : usages) {
        auto result = run_process(argv);
        EXPECT_EQ(result.exit_status, 2) << argv.back();
        EXPECT_EQ(result.out, "") << argv.back();
        EXPECT_NE(result.err.find("usage: torva-invoke"), std::string::npos) << argv.back();
    }
}

TEST(InvokeDriver, runs_one_command_per_input_line_in_one_process) {
    ProcessOptions options;
    // Five lines yield four answers, as the blank one is skipped. The two rejections neither stop
    // the later lines nor change the exit status.
    options.input = "current_platform_cmd\n\nauth_status {\"x\":1}\nnope\nauth_login {bad\n";
    auto result = run_process({kInvoke}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out,
              "{\"ok\":\"mac\"}\n"
              "{\"ok\":null}\n"
              "{\"error\":\"Command nope not found\"}\n"
              "{\"error\":\"ARGS_JSON is not valid JSON: {bad\"}\n");
}

}  // namespace
}  // namespace torva

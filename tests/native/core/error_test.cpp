/*
 * Pins the text an error shows: the name of its kind, a colon and a space, then the message. The
 * early tests build errors directly and compare the display text and its JSON form. The later ones
 * start from failures of the operating system, libcurl and the JSON library, and check that the
 * descriptions these give come through behind the prefix.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"

namespace torva {
namespace {

struct DisplayCase {
    LauncherError error;
    std::string text;
};

TEST(LauncherError, display_text_begins_with_the_kind_and_keeps_the_message_verbatim) {
    // Messages are not tidied: the capitals and trailing space of "ABC " survive, an empty message
    // still leaves "launch: ", and a line break stays. The integrity and manifest kinds put words
    // of their own around what they are given.
    const DisplayCase cases[] = {
        {LauncherError::io("No such file or directory (os error 2)"),
         "io: No such file or directory (os error 2)"},
        {LauncherError::http("HTTP status client error (404 Not Found) for url (x)"),
         "http: HTTP status client error (404 Not Found) for url (x)"},
        {LauncherError::json("expected value at line 1 column 1"),
         "json: expected value at line 1 column 1"},
        {LauncherError::path("app_data_dir: no home"), "path: app_data_dir: no home"},
        {LauncherError::integrity("ABC ", "abc"), "integrity: expected sha256 ABC , got abc"},
        {LauncherError::manifest("mac"), "manifest: missing client.mac entry"},
        {LauncherError::install("extraction failed (exit Some(1))"),
         "install: extraction failed (exit Some(1))"},
        {LauncherError::launch(""), "launch: "},
        {LauncherError::auth("invalid_credentials"), "auth: invalid_credentials"},
        {LauncherError::launch("exited early (status=Some(3)): a: b\nc"),
         "launch: exited early (status=Some(3)): a: b\nc"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(LauncherError, serialises_as_one_json_string_of_its_display_text) {
    EXPECT_EQ(LauncherError::auth("invalid_credentials").to_json(),
              R"("auth: invalid_credentials")");
    // Quotes and line breaks are escaped in the JSON form, while the Korean text below stays
    // unescaped.
    EXPECT_EQ(LauncherError::launch("a \"quoted\"\nline").to_json(),
              R"("launch: a \"quoted\"\nline")");
    EXPECT_EQ(LauncherError::install("설치").to_json(), "\"install: 설치\"");
}

TEST(LauncherError, operating_system_errors_become_io_with_their_own_description) {
    auto from_errno = LauncherError::io_errno(ENOENT);
    EXPECT_EQ(from_errno.kind(), ErrorKind::io);
    EXPECT_EQ(from_errno.display(), "io: No such file or directory (os error 2)");

    std::error_code code;
    std::filesystem::remove("/proc/definitely/not/here", code);  // ENOENT is not an error here
    // /proc takes no new directories, so this fails and sets the code that the rest of the test
    // needs.
    std::filesystem::create_directory("/proc/self/no-permission-here", code);
    ASSERT_TRUE(code);
    auto from_fs = LauncherError::io(std::filesystem::filesystem_error("create", code));
    // The expected text is built from the code itself, so the exact error does not matter. The
    // word "create" given to the exception must not show up.
    EXPECT_EQ(from_fs.display(),
              "io: " + code.message() + " (os error " + std::to_string(code.value()) + ")");
}

}  // namespace
}  // namespace torva

#include "core/json.hpp"
#include "io/http_error.hpp"

namespace torva {
namespace {

TEST(LibraryErrors, keep_the_libraries_own_descriptions_after_the_prefix) {
    // The detail follows curl's own description after a colon. Without a detail, as in the next
    // check, no colon is left hanging.
    EXPECT_EQ(http_error(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9").display(),
              "http: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9");
    EXPECT_EQ(http_error(CURLE_OPERATION_TIMEDOUT).display(), "http: Timeout was reached");
    try {
        // An unclosed object makes the parser throw, so the next line is reached just when it did
        // not.
        Json parsed = Json::parse("{");
        FAIL() << parsed.dump();
    } catch (const nlohmann::json::exception& e) {
        auto error = json_error(e);
        EXPECT_EQ(error.kind(), ErrorKind::json);
        // Compared with what() and not a fixed text, so a change of wording in the library does
        // not break the test.
        EXPECT_EQ(error.display(), std::string("json: ") + e.what());
    }
}

}  // namespace
}  // namespace torva

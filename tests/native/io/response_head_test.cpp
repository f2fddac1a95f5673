// Response heads come from whatever answers on the far end: a Content-Range that cannot be a
// range of the whole it names must give the download no start to trust.
#include <gtest/gtest.h>

#include "io/response_head.hpp"

namespace torva {
namespace {

// Feeds the lines in order to one head, without looking at whether a line ended it.
HeadState head_of(std::initializer_list<std::string_view> lines) {
    HeadState head;
    for (auto line : lines) (void)read_head_line(line, head);
    return head;
}

TEST(ResponseHead, reads_only_content_ranges_that_fit_their_whole) {
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> first;
        std::optional<std::uint64_t> complete;
    };
    // Positions count from zero and the last one is included: 100-199 fits in 1000, while
    // 1000-1000 does not, as the last byte there is 999. A whole given as * is unknown, so the
    // start stands alone. The twenty nines exceed 64 bits. A refused value leaves both fields
    // empty, not just the bad one.
    const Case cases[] = {
        {"bytes 100-199/1000", 100, 1000},
        {"bytes 0-0/1", 0, 1},
        {"BYTES 5-9/*", 5, std::nullopt},
        {"bytes 100-50/1000", std::nullopt, std::nullopt},
        {"bytes 1000-1000/1000", std::nullopt, std::nullopt},
        {"bytes 100-2000/1000", std::nullopt, std::nullopt},
        {"bytes 5-9/junk", std::nullopt, std::nullopt},
        {"bytes 5-/10", std::nullopt, std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt, std::nullopt},
        {"items 0-1/2", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string line = "Content-Range: " + std::string(c.value) + "\r\n";
        const HeadState head = head_of({"HTTP/1.1 206 Partial Content\r\n", line});
        EXPECT_EQ(head.fields.range_first, c.first);
        EXPECT_EQ(head.fields.range_complete, c.complete);
    }
}

// One HeadState goes through both heads, as when a redirect is followed. A true answer marks the
// end of a head, whose fields can still be read until the next status line.
TEST(ResponseHead, a_new_status_line_starts_a_new_head_and_a_blank_line_ends_it) {
    HeadState head;
    EXPECT_FALSE(read_head_line("HTTP/1.1 302 Found\r\n", head));
    EXPECT_FALSE(read_head_line("Location: /elsewhere\r\n", head));
    EXPECT_FALSE(read_head_line("ETag: \"old\"\r\n", head));
    EXPECT_TRUE(read_head_line("\r\n", head));
    EXPECT_TRUE(head.has_location);

    EXPECT_FALSE(read_head_line("HTTP/1.1 503 Slow Down Please\r\n", head));
    // The name matches in lower case, and the spaces around the number are ignored.
    EXPECT_FALSE(read_head_line("retry-after:  120 \r\n", head));
    // A bare newline ends a head as well as "\r\n" does.
    EXPECT_TRUE(read_head_line("\n", head));
    EXPECT_FALSE(head.has_location) << "the redirect's head does not carry over";
    EXPECT_EQ(head.fields.etag, "");
    EXPECT_EQ(head.reason, "Slow Down Please");
    EXPECT_EQ(head.retry_after, std::chrono::seconds(120));
}

}  // namespace
}  // namespace torva

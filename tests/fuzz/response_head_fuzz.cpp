// The head of an HTTP response from the release host, line by line as libcurl hands it over:
// what a download reads to resume (Content-Range, ETag, Last-Modified) and to wait (Retry-After).
#include <cctype>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "io/response_head.hpp"

namespace torva::fuzz {
namespace {

bool trimmed(std::string_view value) {
    if (value.empty()) return true;
    const auto front = static_cast<unsigned char>(value.front());
    const auto back = static_cast<unsigned char>(value.back());
    return front != ' ' && front != '\t' && std::isspace(back) == 0;
}

// What a head said must be usable as it is: the reason phrase without its line end, validators
// trimmed (they go back to the server in If-Range), a range that starts within the whole.
void check(const HeadState& head) {
    require(head.reason.empty() || (head.reason.back() != '\r' && head.reason.back() != '\n'));
    require(trimmed(head.fields.etag) && trimmed(head.fields.last_modified));
    if (head.retry_after) require(head.retry_after->count() >= 0);
    if (head.fields.range_complete) {
        require(head.fields.range_first.has_value());
        require(*head.fields.range_first < *head.fields.range_complete);
    }
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torva;
    std::string_view rest = fuzz::as_text(data, size);
    HeadState head;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string_view line = rest.substr(0, taken);
        rest.remove_prefix(taken);
        const bool ended = read_head_line(line, head);
        fuzz::require(ended == (line == "\r\n" || line == "\n"));
        fuzz::check(head);
    }
    return 0;
}

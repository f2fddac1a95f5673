#include "io/response_head.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>

#include "core/text.hpp"

namespace torva {

namespace {

// Parses "HTTP/1.1 404 Not Found" into the reason phrase.
std::string reason_of(std::string_view status_line) {
    auto first = status_line.find(' ');
    if (first == std::string_view::npos) return {};
    auto second = status_line.find(' ', first + 1);
    if (second == std::string_view::npos) return {};
    auto reason = status_line.substr(second + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
        reason.remove_suffix(1);
    return std::string(reason);
}

bool is_location_header(std::string_view line) {
    return starts_with_ignoring_case(line, "location:");
}

// The value of header `name` (lower case, with its colon) on this line, trimmed.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (!starts_with_ignoring_case(line, name)) return std::nullopt;
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    return value;
}

std::optional<std::uint64_t> parse_count(std::string_view digits) {
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// "bytes FIRST-LAST/COMPLETE", COMPLETE possibly "*". A range that cannot be one (its last byte
// before its first, or past the whole) says nothing, as an unreadable one does: the download
// then has no start it could trust.
void parse_content_range(std::string_view value, ResponseHead& head) {
    constexpr std::string_view kUnit = "bytes ";
    if (!starts_with_ignoring_case(value, kUnit)) return;
    value.remove_prefix(kUnit.size());
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return;
    const auto first = parse_count(value.substr(0, dash));
    const auto last = parse_count(value.substr(dash + 1, slash - dash - 1));
    const std::string_view complete_text = value.substr(slash + 1);
    const auto complete = parse_count(complete_text);
    if (!first || !last || *last < *first) return;
    if (complete ? *last >= *complete : complete_text != "*") return;
    head.range_first = first;
    head.range_complete = complete;
}

// Delta seconds or an HTTP date; a date in the past means now.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
    if (auto seconds = parse_count(value)) {
        constexpr std::uint64_t kDay = 86400;
        return std::chrono::seconds(std::min(*seconds, kDay));
    }
    std::string date(value);
    time_t when = curl_getdate(date.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    time_t now = std::time(nullptr);
    return std::chrono::seconds(when > now ? when - now : 0);
}

void note_header(std::string_view line, HeadState& head) {
    if (is_location_header(line)) head.has_location = true;
    if (auto v = header_value(line, "etag:")) head.fields.etag = *v;
    if (auto v = header_value(line, "last-modified:")) head.fields.last_modified = *v;
    if (auto v = header_value(line, "content-range:")) parse_content_range(*v, head.fields);
    if (auto v = header_value(line, "retry-after:")) head.retry_after = parse_retry_after(*v);
}

}  // namespace

bool read_head_line(std::string_view line, HeadState& head) {
    if (line.starts_with("HTTP/")) {
        head = HeadState{};
        head.reason = reason_of(line);
        return false;
    }
    if (line != "\r\n" && line != "\n") {
        note_header(line, head);
        return false;
    }
    return true;
}

}  // namespace torva

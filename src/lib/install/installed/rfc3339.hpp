#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace torva {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2026-12-15T02:11:27Z", with 3, 6 or 9 fraction digits only when the instant needs them.
std::string format_rfc3339(UtcTime time);

// Any RFC 3339 date-time ("T" or "t", "Z" or an offset, any number of fraction digits),
// converted to UTC. Nothing when the text is not one.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace torva

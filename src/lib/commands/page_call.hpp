#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"

namespace torva {

// One call from the page: {"command": NAME, "args": {...}}, args optional.
struct PageCall {
    std::string command;
    JsonValue args;
};

// A page call is a few KiB; anything far larger is refused before it is parsed.
inline constexpr std::size_t kMaxPageCallBytes = std::size_t{4} << 20;
// How deep an argument record may nest.
inline constexpr std::size_t kMaxArgsDepth = 256;

// Reads one call as the page sent it. A call nested too deep is its command's invalid-args
// rejection, naming the argument; a call too large or not of the form above is refused whole.
Result<PageCall, Rejection> read_page_call(std::string_view text);

}  // namespace torva

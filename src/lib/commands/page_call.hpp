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

enum class ArgsFault {
    not_json,  // no JSON we read (malformed, or nested too deep outside any argument): the
               // caller's usage error, nothing for a command
    rejected,  // the command's invalid-args rejection, exactly as a page call would get it
};
struct ArgsRefusal {
    ArgsFault fault;
    Rejection text;  // for not_json, the reader's reason
};

// Reads an argument record given apart from its command's name (the command-line driver takes
// them so), under the same nesting limit as the record inside a page call.
Result<JsonValue, ArgsRefusal> read_call_args(std::string_view command, std::string_view text);

}  // namespace torva

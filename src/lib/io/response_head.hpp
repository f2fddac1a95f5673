#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "io/http_client.hpp"

namespace torva {

// What the lines of one response head have said so far. The status code is libcurl's to read
// once the head has ended; the lines give the rest.
struct HeadState {
    long status = 0;
    std::string reason;
    bool has_location = false;
    ResponseHead fields;
    std::optional<std::chrono::seconds> retry_after;
};

// Takes one line of a response head as libcurl hands it over, its line end kept: a status line
// starts a new head (interim answers and redirects come one after another), a header line adds
// to the current one. True when the line is the blank one that ends the head.
bool read_head_line(std::string_view line, HeadState& head);

}  // namespace torva

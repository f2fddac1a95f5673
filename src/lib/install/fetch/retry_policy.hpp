#pragma once

#include <chrono>
#include <optional>

namespace torva {

// How often and how patiently a download is tried again after a transient failure.
struct RetryPolicy {
    int attempts = 5;  // in all, the first included
    // The length of one "second" of waiting: backoff waits are about 1, 2, 4 and 8 of them, and a
    // server's Retry-After counts in them, up to 30. Tests shorten it; the launcher never does.
    std::chrono::milliseconds unit{1000};
};

// The wait before attempt `next` (2 for the first retry): the doubling backoff scaled by a random
// factor between 0.7 and 1.5, so many players cut off together do not come back together, and
// never less than what the server asked for, capped at 30 units.
std::chrono::milliseconds wait_before_attempt(const RetryPolicy& policy, int next,
                                              std::optional<std::chrono::seconds> retry_after);

}  // namespace torva

/*
 * Works out how long to wait before a retry: a doubling back-off with random scaling, raised to
 * the host's request when that is longer.
 */
#include "install/fetch/retry_policy.hpp"

#include <algorithm>
#include <random>

namespace torva {

namespace {

constexpr double kLeast = 0.7;
constexpr double kMost = 1.5;
constexpr std::int64_t kLongestServerWait = 30;

double jitter() {
    // Each thread seeds its own generator, so concurrent downloads share no state.
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(kLeast, kMost)(generator);
}

}  // namespace

std::chrono::milliseconds wait_before_attempt(const RetryPolicy& policy, int next,
                                              std::optional<std::chrono::seconds> retry_after) {
    // Tries 2, 3, 4 and 5 give 1, 2, 4 and 8 units; the clamp bounds the shift.
    const int doublings = std::clamp(next - 2, 0, 16);
    const double units = static_cast<double>(std::int64_t{1} << doublings) * jitter();
    auto wait = std::chrono::milliseconds(
        static_cast<std::int64_t>(units * static_cast<double>(policy.unit.count())));
    if (retry_after) {
        // A Retry-After of 120 counts as 30.
        const std::int64_t asked = std::min<std::int64_t>(retry_after->count(), kLongestServerWait);
        wait = std::max(wait, policy.unit * asked);
    }
    return wait;
}

}  // namespace torva

#include "install/fetch/size_bound.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace torva {

TransferLimits bounded_by_size(TransferLimits limits, std::uint64_t bytes) {
    if (limits.stall_time.count() <= 0 || limits.stall_bytes_per_second <= 0) return limits;
    const auto rate = static_cast<std::uint64_t>(limits.stall_bytes_per_second);
    // The HTTP client counts seconds in a long; no real transfer comes near the cap.
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<long>::max() / 4);
    const std::uint64_t flowing = std::min(bytes / rate + (bytes % rate != 0 ? 1 : 0), kMost);
    const std::chrono::seconds bound =
        limits.connect + limits.stall_time +
        std::chrono::seconds(static_cast<std::chrono::seconds::rep>(flowing));
    limits.total = limits.total.count() > 0 ? std::min(limits.total, bound) : bound;
    return limits;
}

}  // namespace torva

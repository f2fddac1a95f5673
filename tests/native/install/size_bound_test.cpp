// A transfer of known length gets a total time bound from its length and the stall limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/fetch/size_bound.hpp"

namespace torva {
namespace {

using std::chrono::seconds;
constexpr std::uint64_t kKiB = 1024;

// Connect is fixed at 30 seconds, so an expected total below reads as 30 plus the stall time plus
// the bytes divided by the rate, rounded up. A total of zero stands for no bound set.
TransferLimits limits(seconds stall_time, long rate, seconds total = seconds(0)) {
    TransferLimits limits;
    limits.connect = seconds(30);
    limits.stall_time = stall_time;
    limits.stall_bytes_per_second = rate;
    limits.total = total;
    return limits;
}

TEST(SizeBound,
     the_whole_transfer_may_last_the_connect_one_stall_and_the_bytes_at_the_slowest_rate) {
    struct Case {
        std::string name;
        TransferLimits given;
        std::uint64_t bytes;
        seconds total;
    };
    // With a 60 second stall, 10 KiB and one byte at 1024 bytes a second take 11 seconds, so the
    // total is 30 + 60 + 11 = 101. 1 MiB takes 1024 seconds and gives 1114, which replaces a bound
    // of 4000 but not one of 40.
    const std::vector<Case> cases = {
        {"nothing to send", limits(seconds(60), 1024), 0, seconds(90)},
        {"one byte takes a whole second", limits(seconds(60), 1024), 1, seconds(91)},
        {"an exact number of seconds", limits(seconds(60), 1024), 10 * kKiB, seconds(100)},
        {"a part second counts whole", limits(seconds(60), 1024), 10 * kKiB + 1, seconds(101)},
        {"a short test stall", limits(seconds(1), 1024), 64 * kKiB, seconds(95)},
        {"a shorter bound already set stays", limits(seconds(60), 1024, seconds(40)), 1 << 20,
         seconds(40)},
        {"a longer bound already set gives way", limits(seconds(60), 1024, seconds(4000)), 1 << 20,
         seconds(1114)},
        {"no stall limit, no bound", limits(seconds(0), 1024), 1 << 20, seconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferLimits bounded = bounded_by_size(c.given, c.bytes);
        // Only the total may change; the other three limits must come back as given.
        EXPECT_EQ(bounded.total, c.total);
        EXPECT_EQ(bounded.stall_time, c.given.stall_time);
        EXPECT_EQ(bounded.stall_bytes_per_second, c.given.stall_bytes_per_second);
        EXPECT_EQ(bounded.connect, c.given.connect);
    }
}

}  // namespace
}  // namespace torva

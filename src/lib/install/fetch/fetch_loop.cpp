/*
 * Runs a transfer's tries in a single loop: the caller's attempt moves the bytes, and this code
 * counts the tries, waits between them and picks the error to answer.
 */
#include "install/fetch/fetch_loop.hpp"

#include <algorithm>

namespace torva {

Status run_fetch_loop(const FetchLoop& loop) {
    // A policy of zero or fewer attempts still makes one try.
    const int attempts = std::max(1, loop.options.retry.attempts);
    bool started_over = false;
    for (int number = 1;; ++number) {
        auto tried = loop.attempt();
        if (tried.ok()) return ok_status();
        TransferFailure& failure = tried.error();
        // Asked before the transience test, so even a permanent failure gets this one fresh start.
        if (!started_over && loop.start_over_at_once && loop.start_over_at_once()) {
            // Not a failure of the link: ask again straight away, once.
            started_over = true;
            // Cancels the loop's own increment, so the fresh start runs under the same try number.
            --number;
            continue;
        }
        if (failure.transience == Transience::permanent || number >= attempts)
            return std::move(failure.error);
        TORVA_TRY(wait_unless_cancelled(
            loop.options,
            wait_before_attempt(loop.options.retry, number + 1, failure.retry_after)));
        if (loop.retrying) loop.retrying(number + 1, attempts);
    }
}

}  // namespace torva

/*
 * Keeps one flag under a mutex and wakes sleepers when it is raised; it stays raised until
 * cleared.
 */
#include "core/cancel_signal.hpp"

namespace torva {

void CancelSignal::raise() {
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    raised_changed_.notify_all();
}

void CancelSignal::clear() {
    std::lock_guard lock(mutex_);
    raised_ = false;
}

bool CancelSignal::raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

bool CancelSignal::sleep_for(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping, so an earlier request returns true at once.
    return raised_changed_.wait_for(lock, duration, [this] { return raised_; });
}

}  // namespace torva

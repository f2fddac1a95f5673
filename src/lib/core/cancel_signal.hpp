#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace torva {

// A request, from another thread, that a running task stop at its next chance. Waits made
// through it end early when the request comes, so a task sleeping before a retry stops at once.
class CancelSignal {
  public:
    void raise();
    // Forgets an earlier request: called when a new task starts.
    void clear();
    [[nodiscard]] bool raised() const;
    // Sleeps for `duration`; true when the sleep ended because of a request.
    bool sleep_for(std::chrono::milliseconds duration) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable raised_changed_;
    bool raised_ = false;
};

}  // namespace torva

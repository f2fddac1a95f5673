#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace torva {

// A value behind a mutex that remembers a holder leaving by an exception. Such a holder may have
// left the value half-changed, so from then on every lock is refused for the rest of the process.
template <class T>
class Poisonable {
  public:
    class Guard {
      public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->poisoned_.store(true);
            }
        }

        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        friend class Poisonable;
        explicit Guard(Poisonable& owner)
            : owner_(&owner),
              lock_(owner.mutex_),
              exceptions_at_entry_(std::uncaught_exceptions()) {}

        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    // No guard once the value is poisoned: there is nothing more to say about why.
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned_.load()) return std::nullopt;  // the guard unlocks on the way out
        return guard;
    }

    [[nodiscard]] bool poisoned() const { return poisoned_.load(); }

    // Test seam: what a holder that crashed would leave behind.
    void poison_for_testing() { poisoned_.store(true); }

  private:
    std::mutex mutex_;
    T value_{};
    std::atomic<bool> poisoned_{false};
};

}  // namespace torva

#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "core/link_opener.hpp"

namespace torva::test {

struct RecordedEvent {
    std::string name;
    Json payload;
};

// Keeps every event sent, in order.
class RecordingSink final : public EventSink {
  public:
    void emit(std::string_view event, const Json& payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), payload});
        }
        sent_.notify_all();
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Blocks until some event sent so far satisfies `wanted`; false when none has after `bound`,
    // which only guards against a hang: an event that is coming arrives far sooner.
    template <class Wanted>
    bool wait_for_event(Wanted wanted, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return sent_.wait_for(lock, bound,
                              [&] { return std::any_of(events_.begin(), events_.end(), wanted); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable sent_;
    std::vector<RecordedEvent> events_;
};

// Keeps every target it was asked to open; fails with `failure` when that is set.
class RecordingOpener final : public LinkOpener {
  public:
    Result<Unit, std::string> open(const std::string& target) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(target);
        if (!failure.empty()) return failure;
        return Unit{};
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    std::string failure;

  private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace torva::test

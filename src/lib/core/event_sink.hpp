#pragma once

#include <string_view>

#include "core/json.hpp"

namespace torva {

// Where native events go: the web view's listeners in the launcher, standard output in the driver.
// Sending must never fail the operation that sends, so there is nothing to return.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace torva

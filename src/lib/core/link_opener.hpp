#pragma once

#include <string>

#include "core/result.hpp"

namespace torva {

// Opens a URL or a folder with the system's default handler. A failure is the opener's own
// description, which callers wrap in their own error.
class LinkOpener {
  public:
    virtual ~LinkOpener() = default;
    [[nodiscard]] virtual Result<Unit, std::string> open(const std::string& target) = 0;
};

}  // namespace torva

#pragma once

#include <string>

#include "core/result.hpp"

namespace torva {

// Opens a URL with the system's default handler; a folder comes as its file URI (file_uri). A
// failure is the opener's own description, which callers wrap in their own error.
class LinkOpener {
  public:
    virtual ~LinkOpener() = default;
    [[nodiscard]] virtual Result<Unit, std::string> open(const std::string& target) = 0;
};

}  // namespace torva

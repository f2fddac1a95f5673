#pragma once

#include "core/link_opener.hpp"

namespace torva {

// Opens URLs and folders with the desktop's default handler through GIO. A folder path is handed
// on as a file:// URI.
class GlibLinkOpener final : public LinkOpener {
  public:
    Result<Unit, std::string> open(const std::string& target) override;
};

}  // namespace torva

#pragma once

#include <string>

#include "core/app_context.hpp"
#include "core/http_client.hpp"
#include "install/install_state.hpp"
#include "install/manifest.hpp"

namespace torva {

struct InstallOptions {
    TransferLimits limits;  // the production limits unless a test needs a shorter stall
};

// Downloads, verifies and unpacks the platform's build, records it and answers the record.
// Progress goes to the page as "install-progress" events along the way.
Outcome<InstallState> download_and_install(const AppContext& context, const Manifest& manifest,
                                           const std::string& manifest_url,
                                           const InstallOptions& options = {});

}  // namespace torva

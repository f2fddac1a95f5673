#pragma once

#include <string>

#include "core/app_context.hpp"
#include "install/archive_download.hpp"
#include "install/install_state.hpp"
#include "install/manifest.hpp"

namespace torva {

// The production limits and retry policy unless a test needs a shorter stall or shorter waits.
using InstallOptions = DownloadOptions;

// Downloads, verifies and unpacks the platform's build, records it and answers the record.
// Progress goes to the page as "install-progress" events along the way. One install runs at a
// time across every launcher process of the player.
Outcome<InstallState> download_and_install(const AppContext& context, const Manifest& manifest,
                                           const std::string& manifest_url,
                                           const InstallOptions& options = {});

}  // namespace torva

#pragma once

#include <string>

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/installed/install_state.hpp"
#include "install/release/manifest.hpp"

namespace torva {

// Whether the installed files may be trusted by their stamps (an update), or only by their
// content (a repair of damage that verifying found).
enum class InstallMode { update, repair };

// The production limits and retry policy unless a test needs a shorter stall or shorter waits.
struct InstallOptions : DownloadOptions {
    InstallMode mode = InstallMode::update;
    // Cleared once this install holds the install lock: a pause asked for before then was for an
    // earlier install. Cleared no sooner, so a call refused because another install runs leaves
    // that install's pause standing. None: a raised signal is heard from the start.
    CancelSignal* forget_earlier_pause = nullptr;
};

// Installs the platform's build, records it and answers the record. When the installed build's
// file list is kept and the new build publishes one, only the files that changed are fetched
// (from the same archive, by range); otherwise, or when that road fails in any way but a pause
// (damaged bytes or a damaged list included), the whole archive is downloaded, verified and
// unpacked, within the same call. Only that archive's own digest fails an install as damaged.
// Progress goes to the page as "install-progress" events along the way. One install runs at a
// time across every launcher process of the player.
Outcome<InstallState> download_and_install(const AppContext& context, const Manifest& manifest,
                                           const std::string& manifest_url,
                                           const InstallOptions& options = {});

}  // namespace torva

#pragma once

#include <optional>

#include "core/app_context.hpp"
#include "core/error.hpp"
#include "install/installed/install_state.hpp"
#include "install/release/manifest.hpp"

namespace torva {

// Whether `manifest` may replace the installed release. Someone who cannot sign may still serve
// an old signed manifest, or one signed for another channel, so an update must be of the installed
// project and channel and signed as released later; the installed build itself (a repair or a
// reinstall) may come again with its own date. A studio that rolls back signs the old build anew
// with a new date. A record or manifest without a date (written before dates were signed, or a
// launcher without a release key) is not ordered. Fails with the integrity kind, saying why:
// "release 0.3.1 is older than the installed 0.4.0".
Status check_release_order(const InstallState& installed, const Manifest& manifest);

// The platform's build of a release this launcher would install over `installed` (none: nothing
// is installed): one for this platform, whose download can be named, signed for the launcher's
// release keys, and in order with the installed release. Nothing of a release is asked of a host
// before this holds.
Outcome<PlatformBuild> accept_release(const AppContext& context, const Manifest& manifest,
                                      const std::optional<InstallState>& installed);

}  // namespace torva

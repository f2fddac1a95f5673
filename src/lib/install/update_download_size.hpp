#pragma once

#include <cstdint>
#include <optional>

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/release/manifest.hpp"

namespace torva {

// The bytes an update to the manifest's build would ask the host for, so the player sees the
// download's size before starting it: the ranges of the archive that hold the changed files, or
// only their changed chunks, merged as the update merges them, plus the changed files' chunk
// tables; the whole archive when those ranges come to more than the update takes by range.
// The release is verified first, as an install verifies it, and a release the install would
// refuse fails as it would. Nothing when it cannot be known: the build publishes no list,
// nothing is installed, no list is kept for the installed build, or the new list cannot be had
// or read. Trusts the kept list and the stamps it recorded: no installed file is read (a
// repair's answer may be larger).
Outcome<std::optional<std::uint64_t>> update_download_size(const AppContext& context,
                                                           const Manifest& manifest,
                                                           const DownloadOptions& options = {});

}  // namespace torva

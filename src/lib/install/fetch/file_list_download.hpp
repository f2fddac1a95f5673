#pragma once

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/release/file_list.hpp"
#include "install/release/manifest.hpp"

namespace torva {

// Downloads the build's file list into memory (refusing more than its announced size, and more
// than kMaxFileListBytes), and reads it. Bytes other than the ones the manifest's digest names
// fail with the integrity kind: the release signature binds that digest, so such a list is not
// the studio's. A list that does not describe the build's archive fails with the install kind.
Outcome<FileList> download_file_list(const AppContext& context, const PlatformBuild& build,
                                     const DownloadOptions& options);

}  // namespace torva

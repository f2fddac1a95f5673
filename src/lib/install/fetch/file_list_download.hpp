#pragma once

#include "core/app_context.hpp"
#include "install/fetch/archive_download.hpp"
#include "install/release/file_list.hpp"
#include "install/release/manifest.hpp"

namespace torva {

// Downloads the build's file list into memory, and reads it. The download is an install's like
// the archive's: a pause stops it at once (the cancelled error), and transient failures are tried
// again under the options' retry policy. The announced size bounds it twice: the first byte past
// it (or past kMaxFileListBytes) ends it with the install kind, and so does a transfer that takes
// longer than that size allows at the slowest rate the stall limit accepts (bounded_by_size).
// Bytes other than the ones the manifest's digest names
// fail with the integrity kind: the release signature binds that digest, so such a list is not
// the studio's. A list that does not describe the build's archive fails with the install kind.
Outcome<FileList> download_file_list(const AppContext& context, const PlatformBuild& build,
                                     const DownloadOptions& options);

}  // namespace torva

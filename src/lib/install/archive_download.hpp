#pragma once

#include <optional>
#include <string>

#include "core/app_context.hpp"
#include "io/http_client.hpp"
#include "install/download_cache.hpp"
#include "install/retry_policy.hpp"

namespace torva {

struct DownloadOptions {
    TransferLimits limits;  // the production limits unless a test needs a shorter stall
    RetryPolicy retry;
};

struct FetchedArchive {
    std::string digest;    // SHA-256 of the whole archive, lower-case hexadecimal
    bool used_kept_bytes;  // part of it came from before a resume, not from this server's 200
};

// Downloads one build's archive into the download cache, sending "download" events. Starts from
// the bytes `kept` when there are any (asking the server for just the rest), resumes again after
// each transient failure up to the policy's attempts, and starts over whenever the server answers
// with the whole file or cannot serve the rest.
Outcome<FetchedArchive> fetch_archive(const AppContext& context, const DownloadCache& cache,
                                      const KeptDownload& identity,
                                      const std::optional<DownloadCache::Kept>& kept,
                                      const DownloadOptions& options);

}  // namespace torva

#pragma once

#include <optional>
#include <string>

#include "core/app_context.hpp"
#include "core/cancel_signal.hpp"
#include "install/fetch/download_cache.hpp"
#include "install/fetch/retry_policy.hpp"
#include "io/http_client.hpp"

namespace torva {

struct DownloadOptions {
    TransferLimits limits;  // the production limits unless a test needs a shorter stall
    RetryPolicy retry;
    // Raised when the player pauses: the transfer, or a wait before a retry, stops within a tenth
    // of a second with "install: cancelled", keeping what arrived. None: never paused.
    const CancelSignal* cancel = nullptr;
};

// "install: cancelled" when the options' signal is raised.
Status check_cancel(const DownloadOptions& options);
// Waits before a retry; fails with "install: cancelled" as soon as the signal is raised.
Status wait_unless_cancelled(const DownloadOptions& options, std::chrono::milliseconds wait);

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

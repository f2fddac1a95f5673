#pragma once

#include <functional>

#include "install/fetch/archive_download.hpp"
#include "io/http_client.hpp"

namespace torva {

// One transfer's tries, shared by every download of an install: the archive, its ranges, the file
// list and the chunk tables. Each try is the caller's; the loop decides whether there is another
// and how long to wait for it.
struct FetchLoop {
    const DownloadOptions& options;
    // One try. What it keeps between tries (bytes received, files already whole) is its own.
    std::function<Result<Unit, TransferFailure>()> attempt;
    // Asked after a failed try: true when the next should start at once and not count as a try
    // (the bytes kept from before turned out not to be the host's file). Honoured once.
    std::function<bool()> start_over_at_once;
    // Told once the wait before a retry is over: the try about to run and the tries in all.
    std::function<void(int next, int attempts)> retrying;
};

// Runs tries until one succeeds. A permanent failure, or a transient one on the last try the
// policy allows, is answered as it is; between tries it waits the policy's back-off (never less
// than the host's Retry-After), and a pause ends that wait at once with "install: cancelled".
Status run_fetch_loop(const FetchLoop& loop);

}  // namespace torva

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.hpp"
#include "core/cancel_signal.hpp"
#include "core/json.hpp"

namespace torva {

struct VerifyReport {
    std::size_t checked = 0;  // files read
    // There, but not as listed: other content or mode bits, a link to elsewhere, a folder that is
    // a link or no folder at all, a FIFO, socket or device, or anything reached only through a
    // link.
    std::size_t damaged = 0;
    std::size_t missing = 0;
    // What a repair would fetch, before compression: for a damaged chunked file with a kept
    // table, the bytes of the chunks that do not match it; for any other damaged or missing file,
    // its size; nothing for a file whose only damage is its mode.
    std::uint64_t damaged_bytes = 0;
    std::vector<std::string> paths;  // the first of the damaged and missing, in list order
    // Every entry the list does not name, in name order; an unlisted folder stands for all it
    // holds. Not damage: the build's own files are all there.
    std::vector<std::string> extra;
};

// How many problem paths a report names; the counts cover them all.
inline constexpr std::size_t kReportedPaths = 20;

struct VerifyOptions {
    // Raised while files are hashed: the check stops with "install: cancelled" and answers
    // nothing of what it read. None: never paused.
    const CancelSignal* cancel = nullptr;
    // Cleared once the check holds the install lock, as an install clears it: a pause asked for
    // before then was for an earlier install.
    CancelSignal* forget_earlier_pause = nullptr;
};

// Reads every file of the installed build against its kept file list, with every core, sending
// "install-progress" events of the verify phase over the bytes. Nothing below the install folder
// is reached through a link, and only regular files are opened. Nothing when the build was
// installed without a list (it cannot be verified); install "not installed" when nothing is.
Outcome<std::optional<VerifyReport>> verify_install(const AppContext& context,
                                                    const VerifyOptions& options = {});

Json encode_verify_report(const VerifyReport& report);

}  // namespace torva

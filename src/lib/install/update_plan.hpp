#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "install/fetch/byte_range.hpp"
#include "install/installed/installed_files.hpp"
#include "install/release/file_list.hpp"
#include "io/open_beneath.hpp"

namespace torva {

// How a kept file proves it is still what was installed.
enum class ReuseCheck {
    stamp,    // the size and modification time recorded when it was placed: cheap
    content,  // its bytes hash to the list's digest: for a repair, which trusts nothing
};

struct UpdatePlan {
    std::vector<const ListedEntry*> reuse;  // placed from the installed build
    // The installed path each reused entry is placed from: its own, or another that holds the
    // same file (renamed, moved or duplicated).
    std::vector<std::string> reuse_path;
    // Which file each reused entry was checked in, so that only that one is placed.
    std::vector<FileIdentity> reuse_from;
    std::vector<const ListedEntry*> fetch;  // fetched from the archive, in archive order
    std::vector<ByteRange> ranges;          // what to ask the host for
    std::uint64_t fetch_bytes = 0;          // the sum of the ranges' lengths
    std::uint64_t fetched_file_bytes = 0;   // what the fetched files hold once inflated
    std::uint64_t reused_file_bytes = 0;
};

struct PlanInputs {
    const FileList& next;
    const InstalledFiles& installed;
    std::filesystem::path installed_folder;
    ReuseCheck check = ReuseCheck::stamp;
    // With ReuseCheck::content: the bytes hashed so far of `content_bytes` to hash.
    std::function<void(std::uint64_t hashed, std::uint64_t total)> hashing_progress;
    // Raised while files are hashed: planning stops with "install: cancelled".
    const CancelSignal* cancel = nullptr;
};

// Whether fetching `fetch_bytes` by range is worth it: beyond half the archive an update takes
// the whole archive instead.
inline bool worth_fetching_by_range(std::uint64_t fetch_bytes, std::uint64_t archive_bytes) {
    return fetch_bytes <= archive_bytes / 2;
}

// Reuses each file of the next build that the installed build has with the same digest and size,
// at the same path or under another, from the first of those installed files that still passes
// the check (its own path first); fetches every other file. A file is reused only from one that
// was reached without a link and is a regular file.
Outcome<UpdatePlan> plan_update(const PlanInputs& inputs);

}  // namespace torva

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "install/installed/installed_files.hpp"
#include "install/release/file_list.hpp"
#include "io/open_beneath.hpp"

namespace torva {

// How a kept file proves it is still what was installed.
enum class ReuseCheck {
    stamp,    // the size and modification time recorded when it was placed: cheap
    content,  // its bytes hash to the list's digest: for a repair, which trusts nothing
};

// One request's worth of the archive: bytes first..last (inclusive) holding the compressed data
// of `entries`, in the order they lie in the archive.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::vector<const ListedEntry*> entries;

    [[nodiscard]] std::uint64_t length() const { return last - first + 1; }
};

struct UpdatePlan {
    std::vector<const ListedEntry*> reuse;  // placed from the installed build
    // Which file each reused entry was checked in, so that only that one is placed.
    std::vector<FileIdentity> reuse_from;
    std::vector<const ListedEntry*> fetch;  // fetched from the archive, in archive order
    std::vector<ByteRange> ranges;          // what to ask the host for
    std::uint64_t fetch_bytes = 0;          // the sum of the ranges' lengths
    std::uint64_t fetched_file_bytes = 0;   // what the fetched files hold once inflated
    std::uint64_t reused_file_bytes = 0;
};

// Ranges closer than this are asked for as one: the gap costs less than another request.
inline constexpr std::uint64_t kRangeMergeGap = std::uint64_t{256} << 10;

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

// Reuses each file of the next build that the installed build has at the same path with the
// same digest and size, and that still passes the check; fetches every other file. A file is
// reused only when it was reached without a link and is a regular file.
Outcome<UpdatePlan> plan_update(const PlanInputs& inputs);

// Merges the fetched entries' data (sorted by offset) into ranges, joining neighbours closer
// than `gap`. Entries without data need no range.
std::vector<ByteRange> merge_ranges(const std::vector<const ListedEntry*>& sorted,
                                    std::uint64_t gap = kRangeMergeGap);

}  // namespace torva

#include "install/update_plan.hpp"

#include <algorithm>
#include <optional>

#include "install/file_diff.hpp"
#include "install/installed/file_hashing.hpp"

namespace torva {

namespace {

using Candidates = std::vector<const ListedEntry*>;

// Each candidate's file when it still passes the check; nothing for one that does not.
using Checked = std::vector<std::optional<FileIdentity>>;

Checked by_stamp(const PlanInputs& inputs, int root, const Candidates& candidates) {
    Checked intact(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto recorded = inputs.installed.stamps.find(candidates[i]->path);
        if (recorded == inputs.installed.stamps.end()) continue;
        const FoundBeneath found = find_beneath(root, candidates[i]->path);
        if (found.reached == Reached::file && stamp_of(found.info) == recorded->second)
            intact[i] = identity_of(found.info);
    }
    return intact;
}

Outcome<Checked> by_content(const PlanInputs& inputs, int root, const Candidates& candidates) {
    HashFiles request;
    request.folder = root;
    request.cancel = inputs.cancel;
    std::uint64_t total = 0;
    for (const ListedEntry* entry : candidates) {
        request.paths.push_back(entry->path);
        total += entry->size;
    }
    if (inputs.hashing_progress)
        request.progress = [&](std::uint64_t hashed) { inputs.hashing_progress(hashed, total); };
    TORVA_TRY_ASSIGN(digests, hash_files(request));
    Checked intact(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (digests[i].reached == Reached::file && digests[i].sha256 == candidates[i]->sha256)
            intact[i] = digests[i].identity;
    return intact;
}

}  // namespace

Outcome<UpdatePlan> plan_update(const PlanInputs& inputs) {
    UpdatePlan plan;
    FileDiff diff = diff_file_lists(inputs.next, inputs.installed.list);
    Candidates candidates = std::move(diff.same);
    plan.fetch = std::move(diff.changed);
    TORVA_TRY_ASSIGN(root, open_root_folder(inputs.installed_folder));
    Checked intact;
    if (inputs.check == ReuseCheck::stamp) {
        intact = by_stamp(inputs, root.get(), candidates);
    } else {
        TORVA_TRY_ASSIGN(hashed, by_content(inputs, root.get(), candidates));
        intact = std::move(hashed);
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (intact[i]) {
            plan.reuse.push_back(candidates[i]);
            plan.reuse_from.push_back(*intact[i]);
            plan.reused_file_bytes += candidates[i]->size;
        } else {
            plan.fetch.push_back(candidates[i]);
        }
    }
    std::sort(plan.fetch.begin(), plan.fetch.end(), [](const ListedEntry* a, const ListedEntry* b) {
        return a->data.offset < b->data.offset;
    });
    for (const ListedEntry* entry : plan.fetch) plan.fetched_file_bytes += entry->size;
    std::vector<FetchPiece> pieces;
    pieces.reserve(plan.fetch.size());
    for (const ListedEntry* entry : plan.fetch) pieces.push_back(whole_entry(*entry));
    plan.ranges = merge_ranges(pieces);
    for (const auto& range : plan.ranges) plan.fetch_bytes += range.length();
    return plan;
}

}  // namespace torva

/*
 * Divides the next build's files into those placed from the installed folder and those to
 * download, then merges the downloads into byte ranges of the archive. The diff only proposes held
 * files; `by_stamp` or `by_content` confirms them against the disk, and one that fails joins the
 * changed files. Both checks return one slot per held file in the diff's order, which
 * `plan_update` relies on to pair them by index.
 */
#include "install/update_plan.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "install/file_diff.hpp"
#include "install/installed/file_hashing.hpp"

namespace torva {

namespace {

// The installed file a held file is placed from, once it passed the check.
struct Source {
    std::string_view path;
    FileIdentity identity;
};

// Each held file's source when one of its installed files still passes the check; nothing for
// one whose installed files all fail it.
using Checked = std::vector<std::optional<Source>>;

// Reads no file content: the first path whose present stamp equals the recorded one becomes the
// source, and later paths are not looked at.
Checked by_stamp(const PlanInputs& inputs, int root, const std::vector<HeldFile>& held) {
    Checked intact(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        for (const std::string_view path : held[i].held_at) {
            auto recorded = inputs.installed.stamps.find(std::string(path));
            // Without a recorded stamp there is nothing to compare with, so this path cannot vouch
            // for the file.
            if (recorded == inputs.installed.stamps.end()) continue;
            const FoundBeneath found = find_beneath(root, path);
            if (found.reached != Reached::file || stamp_of(found.info) != recorded->second)
                continue;
            intact[i] = Source{path, identity_of(found.info)};
            break;
        }
    }
    return intact;
}

// Every installed file that holds one is hashed once, however many files of the next build it
// holds.
Outcome<Checked> by_content(const PlanInputs& inputs, int root, const std::vector<HeldFile>& held) {
    HashFiles request;
    request.folder = root;
    request.cancel = inputs.cancel;
    std::unordered_map<std::string_view, std::size_t> index;
    std::uint64_t total = 0;
    for (const HeldFile& file : held) {
        for (const std::string_view path : file.held_at) {
            // The index is the path's place in `request.paths`, so it is taken before the path is
            // added. With one file held at x and y and another at y, x gets 0, y gets 1, and the
            // second y is skipped, which keeps its size from being counted twice in `total`.
            if (!index.emplace(path, request.paths.size()).second) continue;
            request.paths.emplace_back(path);
            total += file.entry->size;
        }
    }
    if (inputs.hashing_progress)
        request.progress = [&](std::uint64_t hashed) { inputs.hashing_progress(hashed, total); };
    TORVA_TRY_ASSIGN(digests, hash_files(request));
    Checked intact(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        for (const std::string_view path : held[i].held_at) {
            // Digests are looked up by the request's order; `at` finds every path because the loop
            // above indexed them all.
            const FileDigest& digest = digests[index.at(path)];
            if (digest.reached != Reached::file || digest.sha256 != held[i].entry->sha256) continue;
            intact[i] = Source{path, digest.identity};
            break;
        }
    }
    return intact;
}

}  // namespace

Outcome<UpdatePlan> plan_update(const PlanInputs& inputs) {
    UpdatePlan plan;
    FileDiff diff = diff_file_lists(inputs.next, inputs.installed.list);
    plan.fetch = std::move(diff.changed);
    TORVA_TRY_ASSIGN(root, open_root_folder(inputs.installed_folder));
    Checked intact;
    if (inputs.check == ReuseCheck::stamp) {
        intact = by_stamp(inputs, root.get(), diff.held);
    } else {
        TORVA_TRY_ASSIGN(hashed, by_content(inputs, root.get(), diff.held));
        intact = std::move(hashed);
    }
    // The three reuse lists grow together, so the same index in each speaks of the same file.
    for (std::size_t i = 0; i < diff.held.size(); ++i) {
        const ListedEntry* entry = diff.held[i].entry;
        if (intact[i]) {
            plan.reuse.push_back(entry);
            plan.reuse_path.emplace_back(intact[i]->path);
            plan.reuse_from.push_back(intact[i]->identity);
            plan.reused_file_bytes += entry->size;
        } else {
            plan.fetch.push_back(entry);
        }
    }
    // Held files that failed were appended after the changed ones, so archive order has to be
    // restored: offsets 100, 900 and then 500 become 100, 500, 900.
    std::sort(plan.fetch.begin(), plan.fetch.end(), [](const ListedEntry* a, const ListedEntry* b) {
        return a->data.offset < b->data.offset;
    });
    for (const ListedEntry* entry : plan.fetch) plan.fetched_file_bytes += entry->size;
    std::vector<FetchPiece> pieces;
    pieces.reserve(plan.fetch.size());
    for (const ListedEntry* entry : plan.fetch) pieces.push_back(whole_entry(*entry));
    plan.ranges = merge_ranges(pieces);
    // Counts the merged ranges, not the files' own sizes summed above, so the two totals need not
    // agree.
    for (const auto& range : plan.ranges) plan.fetch_bytes += range.length();
    return plan;
}

}  // namespace torva

#include "install/update_plan.hpp"

#include <algorithm>
#include <unordered_map>

#include "install/installed/file_hashing.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

using Candidates = std::vector<std::pair<const ListedEntry*, fs::path>>;

// The next build's files the installed one has with the same content, by the list.
Candidates same_content(const PlanInputs& inputs, std::vector<const ListedEntry*>& others) {
    std::unordered_map<std::string_view, const ListedEntry*> installed;
    for (const auto& entry : inputs.installed.list.entries)
        if (entry.type == EntryType::file) installed.emplace(entry.path, &entry);
    Candidates candidates;
    for (const auto& entry : inputs.next.entries) {
        if (entry.type != EntryType::file) continue;
        auto old = installed.find(entry.path);
        if (old != installed.end() && old->second->sha256 == entry.sha256 &&
            old->second->size == entry.size) {
            candidates.emplace_back(&entry, inputs.installed_folder / entry.path);
        } else {
            others.push_back(&entry);
        }
    }
    return candidates;
}

std::vector<bool> still_intact(const PlanInputs& inputs, const Candidates& candidates) {
    std::vector<bool> intact(candidates.size(), false);
    if (inputs.check == ReuseCheck::stamp) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            auto recorded = inputs.installed.stamps.find(candidates[i].first->path);
            auto now = stamp_of(candidates[i].second);
            intact[i] = recorded != inputs.installed.stamps.end() && now == recorded->second;
        }
        return intact;
    }
    HashFiles request;
    std::uint64_t total = 0;
    for (const auto& [entry, path] : candidates) {
        request.paths.push_back(path);
        total += entry->size;
    }
    if (inputs.hashing_progress)
        request.progress = [&](std::uint64_t hashed) { inputs.hashing_progress(hashed, total); };
    auto digests = hash_files(request);
    for (std::size_t i = 0; i < candidates.size(); ++i)
        intact[i] = digests[i].found == FileDigest::Found::file &&
                    digests[i].sha256 == candidates[i].first->sha256;
    return intact;
}

}  // namespace

std::vector<ByteRange> merge_ranges(const std::vector<const ListedEntry*>& sorted,
                                    std::uint64_t gap) {
    std::vector<ByteRange> ranges;
    for (const ListedEntry* entry : sorted) {
        if (entry->data.length == 0) continue;
        const std::uint64_t first = entry->data.offset;
        const std::uint64_t last = first + entry->data.length - 1;
        if (!ranges.empty() && first > ranges.back().last && first - ranges.back().last - 1 < gap) {
            ranges.back().last = std::max(ranges.back().last, last);
            ranges.back().entries.push_back(entry);
            continue;
        }
        ranges.push_back({first, last, {entry}});
    }
    return ranges;
}

UpdatePlan plan_update(const PlanInputs& inputs) {
    UpdatePlan plan;
    Candidates candidates = same_content(inputs, plan.fetch);
    const std::vector<bool> intact = still_intact(inputs, candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (intact[i]) {
            plan.reuse.push_back(candidates[i].first);
            plan.reused_file_bytes += candidates[i].first->size;
        } else {
            plan.fetch.push_back(candidates[i].first);
        }
    }
    std::sort(plan.fetch.begin(), plan.fetch.end(), [](const ListedEntry* a, const ListedEntry* b) {
        return a->data.offset < b->data.offset;
    });
    for (const ListedEntry* entry : plan.fetch) plan.fetched_file_bytes += entry->size;
    plan.ranges = merge_ranges(plan.fetch);
    for (const auto& range : plan.ranges) plan.fetch_bytes += range.length();
    return plan;
}

}  // namespace torva

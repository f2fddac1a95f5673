/*
 * Looks up each file of the next build by digest among the installed files, and sorts it into held
 * or changed. The result points into both lists, which must outlive it.
 */
#include "install/file_diff.hpp"

#include <string_view>
#include <unordered_map>

namespace torva {

FileDiff diff_file_lists(const FileList& next, const FileList& installed) {
    // By digest, then by size, in the installed list's order.
    std::unordered_map<std::string_view, std::vector<const ListedEntry*>> by_digest;
    for (const auto& entry : installed.entries)
        if (entry.type == EntryType::file) by_digest[entry.sha256].push_back(&entry);
    FileDiff diff;
    for (const auto& entry : next.entries) {
        if (entry.type != EntryType::file) continue;
        HeldFile held{&entry, {}};
        if (auto same = by_digest.find(entry.sha256); same != by_digest.end()) {
            // Two passes put the entry's own path first: for b, held at a, b and c, they give b,
            // a, c.
            for (const ListedEntry* old : same->second)
                if (old->size == entry.size && old->path == entry.path)
                    held.held_at.push_back(old->path);
            for (const ListedEntry* old : same->second)
                if (old->size == entry.size && old->path != entry.path)
                    held.held_at.push_back(old->path);
        }
        // Also reached when the digest matches but no size does.
        if (held.held_at.empty()) {
            diff.changed.push_back(&entry);
        } else {
            diff.held.push_back(std::move(held));
        }
    }
    return diff;
}

}  // namespace torva

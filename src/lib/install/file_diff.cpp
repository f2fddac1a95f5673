#include "install/file_diff.hpp"

#include <string_view>
#include <unordered_map>

namespace torva {

FileDiff diff_file_lists(const FileList& next, const FileList& installed) {
    std::unordered_map<std::string_view, const ListedEntry*> by_path;
    for (const auto& entry : installed.entries)
        if (entry.type == EntryType::file) by_path.emplace(entry.path, &entry);
    FileDiff diff;
    for (const auto& entry : next.entries) {
        if (entry.type != EntryType::file) continue;
        auto old = by_path.find(entry.path);
        const bool same = old != by_path.end() && old->second->sha256 == entry.sha256 &&
                          old->second->size == entry.size;
        (same ? diff.same : diff.changed).push_back(&entry);
    }
    return diff;
}

}  // namespace torva

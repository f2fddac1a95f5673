/*
 * Decides, for each changed entry, which chunks can be copied from the installed build and which
 * byte ranges of the archive must be fetched. An index of installed chunks by digest is built
 * first; each entry is then matched against it and becomes either a rebuild or one whole piece.
 * The pieces are sorted and totalled at the end. The plan points into the entries and tables of
 * the inputs, so those must outlive it.
 */
#include "install/chunk_plan.hpp"

#include <algorithm>
#include <map>

namespace torva {

namespace {

// `chunk` points into the installed tables, which must stay unchanged while the index is in use.
struct Holder {
    ChunkSource source;
    const Chunk* chunk;
};

// Every chunk of the installed build's usable files, by digest, in path and file order so a
// plan does not depend on the order the tables were read in.
class InstalledIndex {
  public:
    explicit InstalledIndex(const ChunkPlanInputs& inputs) : inputs_(inputs) {
        // Sorting by path fixes the order of holders: if files `a` and `b` both hold a chunk, `a`
        // is tried first on every run.
        std::map<std::string_view, const ChunkTable*> by_path;
        for (const auto& [path, table] : inputs.installed.tables) by_path.emplace(path, &table);
        for (const auto& [path, table] : by_path) {
            if (inputs.usable && !inputs.usable(std::string(path))) continue;
            for (const Chunk& chunk : table->chunks)
                holders_[chunk.sha256].push_back({{std::string(path), chunk.offset}, &chunk});
        }
    }

    // The first holder of the same bytes that passes the check, which is asked once per holder.
    std::optional<ChunkSource> source_of(const Chunk& wanted) {
        auto found = holders_.find(wanted.sha256);
        if (found == holders_.end()) return std::nullopt;
        for (const Holder& holder : found->second) {
            // Length is compared first, so a holder that could not be used never costs a source
            // check.
            if (holder.chunk->length != wanted.length || !passes(holder)) continue;
            return holder.source;
        }
        return std::nullopt;
    }

  private:
    bool passes(const Holder& holder) {
        if (!inputs_.source_check) return true;
        // The NUL keeps path and offset apart; without it, path `f1` at offset 2 and path `f` at
        // offset 12 would share the key `f12`.
        const std::string key = holder.source.path + '\0' + std::to_string(holder.source.offset);
        auto known = checked_.find(key);
        if (known != checked_.end()) return known->second;
        const bool good = inputs_.source_check(holder.source, *holder.chunk);
        // Failures are remembered too, so a bad source wanted by many chunks is checked only once.
        checked_.emplace(key, good);
        return good;
    }

    const ChunkPlanInputs& inputs_;
    std::unordered_map<std::string, std::vector<Holder>> holders_;
    std::unordered_map<std::string, bool> checked_;
};

// The entry rebuilt from the installed build's chunks, or nothing when it has none of them.
std::optional<ChunkedRebuild> rebuild_of(const ListedEntry& entry, const ChunkTable& table,
                                         InstalledIndex& index) {
    ChunkedRebuild rebuild{&entry, &table, {}};
    rebuild.steps.reserve(table.chunks.size());
    bool copies = false;
    for (std::size_t i = 0; i < table.chunks.size(); ++i) {
        auto source = index.source_of(table.chunks[i]);
        copies = copies || source.has_value();
        // Steps without a source are kept as well, so the list covers the file's chunks in table
        // order.
        rebuild.steps.push_back({i, std::move(source)});
    }
    // Also the result for a table with no chunks; the caller then fetches the entry whole.
    if (!copies) return std::nullopt;
    return rebuild;
}

}  // namespace

ChunkPlan plan_chunks(const ChunkPlanInputs& inputs) {
    ChunkPlan plan;
    InstalledIndex index(inputs);
    for (const ListedEntry* entry : inputs.changed) {
        auto table = inputs.next_tables.find(entry->path);
        std::optional<ChunkedRebuild> rebuild;
        if (entry->chunks && table != inputs.next_tables.end())
            rebuild = rebuild_of(*entry, table->second, index);
        if (!rebuild) {
            plan.whole.push_back(entry);
            plan.pieces.push_back(whole_entry(*entry));
            continue;
        }
        // With chunks of 100 and 50 bytes and only the first installed, `copied_bytes` grows by
        // 100 and one piece is added for index 1, counted later by its compressed length.
        for (const ChunkStep& step : rebuild->steps) {
            const Chunk& chunk = table->second.chunks[step.chunk];
            if (step.copy) {
                plan.copied_bytes += chunk.length;
                continue;
            }
            plan.pieces.push_back(
                {chunk.archive_offset, chunk.compressed_length, entry, step.chunk});
        }
        // Moved only now, because the loop above still reads its steps.
        plan.rebuilds.push_back(std::move(*rebuild));
    }
    // Pieces were gathered entry by entry, so they need sorting into archive order; those with
    // equal offsets keep the order they were added in.
    std::stable_sort(plan.pieces.begin(), plan.pieces.end(),
                     [](const FetchPiece& a, const FetchPiece& b) { return a.offset < b.offset; });
    for (const FetchPiece& piece : plan.pieces) plan.fetched_piece_bytes += piece.length;
    return plan;
}

}  // namespace torva

/*
 * Hands each fetched chunk to the file being rebuilt from it. The constructor counts the steps of
 * each rebuild that must be fetched; `take` opens a file at its first fetched chunk, counts down
 * and finishes it at zero. The vectors all share the index into `rebuilds_`, which is a reference,
 * so the caller's vector must outlive this object.
 */
#include "install/chunk_rebuilds.hpp"

namespace torva {

ChunkRebuilds::ChunkRebuilds(const std::vector<ChunkedRebuild>& rebuilds,
                             std::filesystem::path staged, ChunkSources& sources)
    : rebuilds_(rebuilds),
      staged_(std::move(staged)),
      sources_(sources),
      open_(rebuilds.size()),
      fetches_left_(rebuilds.size(), 0),
      finished_(rebuilds.size(), false) {
    for (std::size_t i = 0; i < rebuilds.size(); ++i) {
        // Keyed by address: a lookup needs the very entry the plan points to, not an equal copy.
        by_entry_.emplace(rebuilds[i].entry, i);
        for (const ChunkStep& step : rebuilds[i].steps)
            if (!step.copy) ++fetches_left_[i];
    }
}

const ChunkTable* ChunkRebuilds::table_of(const ListedEntry& entry) const {
    auto found = by_entry_.find(&entry);
    return found == by_entry_.end() ? nullptr : rebuilds_[found->second].table;
}

Status ChunkRebuilds::take(const FetchPiece& piece, std::string_view bytes) {
    auto found = by_entry_.find(piece.entry);
    // The zero count also refuses a surplus chunk, which would otherwise wrap the unsigned
    // countdown below.
    if (found == by_entry_.end() || !piece.chunk || fetches_left_[found->second] == 0)
        return LauncherError::install("a chunk of " + piece.entry->path + " that is not planned");
    const std::size_t at = found->second;
    if (!open_[at]) {
        TORVA_TRY_ASSIGN(file, RebuiltFile::create(staged_, rebuilds_[at], sources_));
        open_[at].emplace(std::move(file));
    }
    TORVA_TRY(open_[at]->fetched(*piece.chunk, bytes));
    if (--fetches_left_[at] == 0) return finish(at);
    return ok_status();
}

Status ChunkRebuilds::finish(std::size_t rebuild) {
    // Not open yet when the rebuild only copies chunks, since `take` never ran for it.
    if (!open_[rebuild]) {
        TORVA_TRY_ASSIGN(file, RebuiltFile::create(staged_, rebuilds_[rebuild], sources_));
        open_[rebuild].emplace(std::move(file));
    }
    TORVA_TRY(open_[rebuild]->finish());
    open_[rebuild].reset();
    finished_[rebuild] = true;
    return ok_status();
}

Status ChunkRebuilds::finish_rest() {
    for (std::size_t i = 0; i < rebuilds_.size(); ++i)
        if (!finished_[i]) TORVA_TRY(finish(i));
    return ok_status();
}

}  // namespace torva

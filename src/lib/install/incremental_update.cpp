#include "install/incremental_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "install/chunk_rebuilds.hpp"
#include "install/chunk_source_trust.hpp"
#include "install/fetch/range_fetch.hpp"
#include "install/progress.hpp"
#include "install/unpack/entry_writer.hpp"
#include "install/unpack/free_space.hpp"
#include "install/unpack/version_folder.hpp"
#include "io/file_placement.hpp"
#include "io/open_beneath.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kFolderMode = 0755;

// Folders are made open for writing and given their listed modes once everything is in them,
// as the unpacker does: a listed read-only folder must not stop its own files.
Status make_folders(const FileList& list, const fs::path& staged) {
    std::error_code code;
    for (const auto& entry : list.entries) {
        if (entry.type != EntryType::dir) continue;
        fs::create_directories(staged / entry.path, code);
        if (code) return LauncherError::io(code);
    }
    return ok_status();
}

Status finish_folders_and_links(const FileList& list, const fs::path& staged) {
    for (const auto& entry : list.entries) {
        if (entry.type != EntryType::link) continue;
        const fs::path at = staged / entry.path;
        std::error_code code;
        fs::create_directories(at.parent_path(), code);
        if (code) return LauncherError::io(code);
        if (::symlink(entry.target.c_str(), at.c_str()) != 0) return LauncherError::io_errno(errno);
    }
    for (const auto& entry : list.entries) {
        if (entry.type != EntryType::dir) continue;
        if (::chmod((staged / entry.path).c_str(), entry.mode) != 0)
            return LauncherError::io_errno(errno);
    }
    return ok_status();
}

// What the road fetches: the file plan's changed entries, split by the chunk plan into those
// rebuilt chunk by chunk and those fetched whole, and the requests that hold their pieces.
struct Fetching {
    ChunkPlan chunks;
    std::vector<ByteRange> ranges;
    std::uint64_t bytes = 0;  // the sum of the ranges' lengths
};

class Filler {
  public:
    Filler(const AppContext& context, const IncrementalUpdate& update, const UpdatePlan& plan,
           const Fetching& fetching, ChunkSources& sources)
        : context_(context), update_(update), plan_(plan), fetching_(fetching), sources_(sources) {}

    Status fill(const fs::path& staged);

  private:
    Outcome<Placement> place(std::size_t reused, const fs::path& staged) const;
    Status check_room(const fs::path& staged);
    Status write_empty_entries(const fs::path& staged) const;
    Status place_reused(const fs::path& staged);

    const AppContext& context_;
    const IncrementalUpdate& update_;
    const UpdatePlan& plan_;
    const Fetching& fetching_;
    ChunkSources& sources_;  // reads below the installed folder, kept open by the caller
    UniqueFd installed_;     // the installed build's folder, which every reused file lies below
    std::size_t placed_ = 0;
    std::uint64_t placed_bytes_ = 0;
};

// Only the file the plan checked is placed (at its own installed path, or at the one that holds
// it under another name), reached as it was, without a link: whatever stands
// at its name now is not trusted by its name alone. A placement may be a hard link, one file
// under both builds' names: a write into either reaches the other. That is safe only because no
// game runs from the installed build while this road does (install/installed/game_hold.hpp keeps
// every install out while one runs), and the installed folder goes once the new build is
// recorded, so nothing is left that writes through the old name.
Outcome<Placement> Filler::place(std::size_t reused, const fs::path& staged) const {
    const ListedEntry& entry = *plan_.reuse[reused];
    const fs::path to = staged / entry.path;
    std::error_code code;
    fs::create_directories(to.parent_path(), code);
    if (code) return LauncherError::io(code);
    const std::string& source = plan_.reuse_path[reused];
    FoundBeneath from = find_beneath(installed_.get(), source, OpenFound::yes);
    if (from.reached != Reached::file || identity_of(from.info) != plan_.reuse_from[reused])
        return LauncherError::install("the installed file " + source +
                                      " changed while the update ran");
    return place_opened_file(
        {{from.opened.get(), from.parent.get(), from.name.c_str()}, to, entry.mode});
}

// The disk must hold what this road writes: the fetched files and the rebuilt ones, each whole,
// and the kept ones too when they can only be copied, which placing the first of them tells.
Status Filler::check_room(const fs::path& staged) {
    std::uint64_t needed = plan_.fetched_file_bytes;
    if (!plan_.reuse.empty()) {
        TORVA_TRY_ASSIGN(first, place(0, staged));
        placed_ = 1;
        placed_bytes_ = plan_.reuse.front()->size;
        if (first == Placement::copy) needed += plan_.reused_file_bytes - placed_bytes_;
    }
    return require_free_space(update_.install_folder.parent_path(), needed, "update the game");
}

Status Filler::write_empty_entries(const fs::path& staged) const {
    for (const ListedEntry* entry : plan_.fetch) {
        if (entry->data.length != 0) continue;
        TORVA_TRY_ASSIGN(writer, EntryWriter::create(staged, *entry));
        TORVA_TRY(writer.finish());
    }
    return ok_status();
}

Status Filler::place_reused(const fs::path& staged) {
    const std::uint64_t total = std::max<std::uint64_t>(plan_.reused_file_bytes, 1);
    emit_progress(context_, InstallPhase::extract, placed_bytes_, total,
                  ProgressNote::placing_unchanged_files());
    for (; placed_ < plan_.reuse.size(); ++placed_) {
        TORVA_TRY(check_cancel(update_.options));
        TORVA_TRY(place(placed_, staged));
        placed_bytes_ += plan_.reuse[placed_]->size;
        emit_progress(context_, InstallPhase::extract, placed_bytes_, total);
    }
    return ok_status();
}

Status Filler::fill(const fs::path& staged) {
    TORVA_TRY_ASSIGN(installed, open_root_folder(update_.installed_folder));
    installed_ = std::move(installed);
    TORVA_TRY(make_folders(update_.next, staged));
    TORVA_TRY(check_room(staged));
    ChunkRebuilds rebuilds(fetching_.chunks.rebuilds, staged, sources_);
    TORVA_TRY(fetch_ranges(context_, {update_.build.download_url, fetching_.ranges, staged,
                                      fetching_.bytes, update_.options, &rebuilds}));
    TORVA_TRY(rebuilds.finish_rest());
    TORVA_TRY(write_empty_entries(staged));
    TORVA_TRY(place_reused(staged));
    return finish_folders_and_links(update_.next, staged);
}

Outcome<UpdatePlan> plan_files(const AppContext& context, const IncrementalUpdate& update) {
    PlanInputs inputs{update.next, update.installed,     update.installed_folder, update.check,
                      {},          update.options.cancel};
    inputs.hashing_progress = [&context](std::uint64_t hashed, std::uint64_t total) {
        emit_progress(context, InstallPhase::verify, hashed, total,
                      ProgressNote::checking_installed_files());
    };
    return plan_update(inputs);
}

Fetching plan_fetching(const IncrementalUpdate& update, const UpdatePlan& plan,
                       const TablesByPath& tables, const SourceTrust& trust) {
    Fetching fetching{plan_chunks({plan.fetch, tables, update.installed_chunks, trust.usable,
                                   trust.source_check}),
                      {},
                      0};
    fetching.ranges = merge_ranges(fetching.chunks.pieces);
    for (const auto& range : fetching.ranges) fetching.bytes += range.length();
    return fetching;
}

}  // namespace

Outcome<IncrementalDone> update_incrementally(const AppContext& context,
                                              const IncrementalUpdate& update) {
    TORVA_TRY_ASSIGN(plan, plan_files(context, update));
    IncrementalDone done;
    TORVA_TRY_ASSIGN(tables, tables_for_update(context, {update.next, update.installed,
                                                         update.installed_chunks, update.options}));
    done.tables = std::move(tables.tables);
    TORVA_TRY_ASSIGN(root, open_root_folder(update.installed_folder));
    ChunkSources sources(root.get(), update.options.cancel);
    const SourceTrust trust = source_trust(update.check, root.get(), update.installed, sources);
    const Fetching fetching = plan_fetching(update, plan, done.tables, trust);
    if (!worth_fetching_by_range(fetching.bytes, update.build.size_bytes)) return done;
    Filler filler(context, update, plan, fetching, sources);
    TORVA_TRY(
        fill_version_folder({update.install_folder, update.staging_root},
                            [&filler](const fs::path& staged) { return filler.fill(staged); }));
    done.result = IncrementalResult::installed;
    return done;
}

}  // namespace torva

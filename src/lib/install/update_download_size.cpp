#include "install/update_download_size.hpp"

#include <algorithm>
#include <string_view>

#include "install/chunk_plan.hpp"
#include "install/fetch/byte_range.hpp"
#include "install/fetch/file_list_download.hpp"
#include "install/file_diff.hpp"
#include "install/install_tables.hpp"
#include "install/installed/install_state.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/installed/installed_files.hpp"
#include "install/release_order.hpp"
#include "install/update_plan.hpp"

namespace torva {

namespace {

using Size = std::optional<std::uint64_t>;

// What the update would fetch, from the lists and tables alone. A file the kept list has with
// the same content, at its path or another, is kept when the stamp of one that holds it was
// recorded, as an update keeps it when that stamp still matches; its chunks serve the changed
// files on the same terms.
Outcome<std::uint64_t> planned_bytes(const AppContext& context, const PlatformBuild& build,
                                     const FileList& next, const InstalledFiles& installed,
                                     const DownloadOptions& options) {
    FileDiff diff = diff_file_lists(next, installed.list);
    for (const HeldFile& held : diff.held) {
        const bool stamped = std::any_of(held.held_at.begin(), held.held_at.end(),
                                         [&installed](std::string_view path) {
                                             return installed.stamps.contains(std::string(path));
                                         });
        if (!stamped) diff.changed.push_back(held.entry);
    }
    const InstalledChunks kept = read_installed_chunks(context, installed);
    // The tables as the update will have them, so the size counts what it will fetch.
    TORVA_TRY_ASSIGN(tables, tables_for_update(context, {next, installed, kept, options}));
    const ChunkPlan plan = plan_chunks(
        {diff.changed,
         tables.tables,
         kept,
         [&installed](const std::string& path) { return installed.stamps.contains(path); },
         {}});
    std::uint64_t ranges = 0;
    for (const ByteRange& range : merge_ranges(plan.pieces)) ranges += range.length();
    if (!worth_fetching_by_range(ranges, build.size_bytes)) ranges = build.size_bytes;
    return ranges + tables.bytes;
}

}  // namespace

Outcome<Size> update_download_size(const AppContext& context, const Manifest& manifest,
                                   const DownloadOptions& options) {
    TORVA_TRY_ASSIGN(record, read_install_state(context));
    // Nothing is asked of a host for a release we would not install.
    TORVA_TRY_ASSIGN(build, accept_release(context, manifest, record));
    if (!record) return Size();
    if (!build.files) return Size();
    auto installed = read_installed_files(context, record->installed_build_id);
    if (!installed) return Size();
    auto next = download_file_list(context, build, options);
    if (!next.ok() && next.error().is_cancellation()) return next.error();
    if (!next.ok()) return Size();
    TORVA_TRY_ASSIGN(bytes, planned_bytes(context, build, *next, *installed, options));
    return Size(bytes);
}

}  // namespace torva

#include "install/download_and_install.hpp"

#include <climits>

#include <algorithm>
#include <cctype>

#include "install/fetch/download_cache.hpp"
#include "install/fetch/failure_rule.hpp"
#include "install/fetch/file_list_download.hpp"
#include "install/incremental_update.hpp"
#include "install/install_tables.hpp"
#include "install/installed/game_hold.hpp"
#include "install/installed/install_folder.hpp"
#include "install/installed/install_lock.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/installed/installed_files.hpp"
#include "install/progress.hpp"
#include "install/release_order.hpp"
#include "install/unpack/free_space.hpp"
#include "install/unpack/leftovers.hpp"
#include "install/unpack/unpacked_size.hpp"
#include "install/unpack/version_folder.hpp"
#include "io/tree_removal.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

InstallState new_record(const Manifest& manifest, const std::string& manifest_url,
                        const PlatformBuild& build, const fs::path& install_folder) {
    InstallState state;
    state.channel = manifest.channel;
    state.manifest_url = manifest_url;
    state.installed_version = manifest.latest_version;
    state.installed_build_id = manifest.build_id;
    state.installed_at = std::chrono::system_clock::now();
    state.install_path = install_folder;
    state.executable = build.executable;
    state.server = manifest.server;
    state.last_checked = std::chrono::system_clock::now();
    state.project = manifest.project;
    state.released_at = manifest.released_at;
    return state;
}

struct Download {
    const AppContext& context;
    const DownloadCache& cache;
    const KeptDownload& identity;
    const InstallOptions& options;
};

Outcome<std::string> fetch_from(const Download& download,
                                const std::optional<DownloadCache::Kept>& kept) {
    const std::uint64_t have = kept ? kept->bytes : 0;
    const std::uint64_t size = download.identity.size_bytes;
    TORVA_TRY(require_free_space(download.cache.folder(), size > have ? size - have : 0,
                                 "download the game"));
    TORVA_TRY_ASSIGN(fetched, fetch_archive(download.context, download.cache, download.identity,
                                            kept, download.options));
    emit_progress(download.context, InstallPhase::verify, 0, 1, ProgressNote::checking_digest());
    if (lower(fetched.digest) == lower(download.identity.sha256)) return fetched.digest;
    download.cache.forget(download.identity);
    if (!fetched.used_kept_bytes)
        return LauncherError::integrity(download.identity.sha256, fetched.digest);
    // Kept bytes may be of another file the server had under the same name: once from zero.
    return fetch_from(download, std::nullopt);
}

// Downloads the archive (resuming what an earlier try kept) and checks its digest.
Status download_verified(const AppContext& context, const PlatformBuild& build,
                         const KeptDownload& identity, const fs::path& downloads,
                         const InstallOptions& options) {
    DownloadCache cache(downloads);
    auto kept = cache.prepare_for(identity);
    emit_progress(context, InstallPhase::download, 0, build.size_bytes);
    TORVA_TRY(fetch_from(Download{context, cache, identity, options}, kept));
    return ok_status();
}

Status unpack_checked(const AppContext& context, const fs::path& archive,
                      const fs::path& install_folder, const CancelSignal* cancel) {
    TORVA_TRY_ASSIGN(staging, context.folders.staging_dir());
    std::error_code code;
    fs::create_directories(staging, code);
    if (code) return LauncherError::io(code);
    // The build ends up in the versions folder: that disk must hold it, not the cache's.
    if (auto needed = unpacked_size(archive))
        TORVA_TRY(require_free_space(install_folder.parent_path(), *needed, "unpack the game"));
    return unpack_into_version_folder({archive, install_folder, staging,
                                       context.settings.platform_key, ArchiveAfterUnpack::remove,
                                       cancel});
}

// The verified list of the build, when it publishes one that can be had and read. Trouble with
// the list (a host down through every retry, a stall, more bytes than announced, bytes other
// than the signed ones) only closes the quick road: the archive's own signed digest still
// decides what is installed, and a list that failed is not kept. A pause is the player's and
// ends the install.
Outcome<std::optional<FileList>> published_list(const AppContext& context,
                                                const PlatformBuild& build,
                                                const InstallOptions& options) {
    if (!build.files) return std::optional<FileList>();
    return unless_falling_back(download_file_list(context, build, options));
}

struct Installing {
    const AppContext& context;
    const Manifest& manifest;
    const PlatformBuild& build;
    const InstallOptions& options;
    fs::path install_folder;
    std::optional<FileList> list;
};

struct ChangesOnly {
    bool installed = false;
    // The earlier version's folder, which may share files with the new one: it goes once the
    // record names the new build.
    std::optional<fs::path> former_folder;
    // The tables had for the changed entries, and the installed build's list and tables, whose
    // tables of unchanged entries stay kept.
    TablesByPath tables;
    std::optional<InstalledFiles> installed_files;
    InstalledChunks installed_chunks;
};

// The road that fetches only what changed. Declined, or failed for any reason but a pause, it
// answers that nothing was installed and the caller takes the whole archive instead.
Outcome<ChangesOnly> install_changes(const Installing& job) {
    if (!job.list) return ChangesOnly{};
    TORVA_TRY_ASSIGN(record, read_install_state(job.context));
    if (!record) return ChangesOnly{};
    auto installed = read_installed_files(job.context, record->installed_build_id);
    if (!installed) return ChangesOnly{};
    // Files are taken from, and the folder later removed, only inside the versions folder.
    auto installed_folder = checked_install_folder(job.context, record->install_path);
    if (!installed_folder.ok()) return ChangesOnly{};
    TORVA_TRY_ASSIGN(staging, job.context.folders.staging_dir());
    InstalledChunks chunks = read_installed_chunks(job.context, *installed);
    IncrementalUpdate update{
        job.build,
        *job.list,
        *installed,
        chunks,
        *installed_folder,
        job.install_folder,
        staging,
        job.options.mode == InstallMode::repair ? ReuseCheck::content : ReuseCheck::stamp,
        job.options};
    // Bytes that are not the listed ones say only that this road cannot be trusted (a broken
    // cache or proxy between us and the host): the whole archive, whose digest the release
    // signs, decides whether the build is damaged. A pause is the player's.
    TORVA_TRY_ASSIGN(done, unless_falling_back(update_incrementally(job.context, update)));
    if (!done || done->result != IncrementalResult::installed) return ChangesOnly{};
    ChangesOnly result{true, std::nullopt, std::move(done->tables), std::move(installed),
                       std::move(chunks)};
    std::error_code ignored;
    if (!fs::equivalent(*installed_folder, job.install_folder, ignored))
        result.former_folder = *installed_folder;
    return result;
}

Status install_archive(const Installing& job, const std::string& archive_name) {
    TORVA_TRY_ASSIGN(downloads, job.context.folders.downloads_dir());
    std::error_code code;
    fs::create_directories(downloads, code);
    if (code) return LauncherError::io(code);
    const KeptDownload identity{archive_name, job.build.download_url, job.build.sha256,
                                job.build.size_bytes};
    TORVA_TRY(download_verified(job.context, job.build, identity, downloads, job.options));
    emit_progress(job.context, InstallPhase::verify, 1, 1, ProgressNote::digest_matches());
    TORVA_TRY(check_cancel(job.options));
    emit_progress(job.context, InstallPhase::extract, 0, 1, ProgressNote::unpacking());
    TORVA_TRY(unpack_checked(job.context, downloads / identity.archive, job.install_folder,
                             job.options.cancel));
    emit_progress(job.context, InstallPhase::extract, 1, 1, ProgressNote::unpacked());
    DownloadCache(downloads).forget(identity);
    return ok_status();
}

// What an earlier try kept of this build, or of another, is of no use once a build is installed:
// the road that fetches only what changed never reads it.
void forget_kept_downloads(const AppContext& context) {
    auto downloads = context.folders.downloads_dir();
    if (downloads.ok()) DownloadCache(*downloads).forget_all();
}

Status keep_stamped(const Installing& job, FileList list) {
    auto stamped =
        stamp_installed_files(job.manifest.build_id, std::move(list), job.install_folder);
    if (!stamped.ok()) return forget_installed_files(job.context);
    return write_installed_files(job.context, stamped.value());
}

// Kept before the record names the build, so a kept list always describes the build on disk. The
// new build's list replaces it. Without that list in hand, the list kept for this same build and
// archive (a repair or a reinstall while the list's host is down) still describes it and is
// stamped anew for the files just placed; any other build's is forgotten, as it is when the new
// build publishes no list.
Status keep_file_list(const Installing& job) {
    if (job.list) return keep_stamped(job, *job.list);
    if (job.build.files) {
        auto kept = read_installed_files(job.context, job.manifest.build_id);
        if (kept && kept->list.archive_sha256 == lower(job.build.sha256) &&
            kept->list.archive_size_bytes == job.build.size_bytes)
            return keep_stamped(job, std::move(kept->list));
    }
    return forget_installed_files(job.context);
}

// Kept with the list, for the next update to copy chunks from: the tables had on this install,
// and the installed build's own for the entries that did not change. Without the new list in
// hand, the tables kept for this same build stay (they are read only against its kept list),
// and another build's are never read.
Status keep_chunk_tables(const Installing& job, const ChangesOnly& changes,
                         const TablesByPath& whole_build) {
    if (!job.list) return ok_status();
    const InstalledChunks keep =
        changes.installed
            ? tables_to_keep(job.manifest.build_id, *job.list, changes.tables,
                             changes.installed_files ? &*changes.installed_files : nullptr,
                             &changes.installed_chunks)
            : tables_to_keep(job.manifest.build_id, *job.list, whole_build, nullptr, nullptr);
    if (keep.tables.empty()) return forget_installed_chunks(job.context);
    return write_installed_chunks(job.context, keep);
}

// A whole install learns every table from the companion, before the archive: it is small,
// and a pause while it comes costs no unpacked build.
Outcome<TablesByPath> whole_build_tables(const Installing& job) {
    if (!job.list) return TablesByPath{};
    return tables_for_whole_build(job.context, *job.list, job.options);
}

}  // namespace

Outcome<InstallState> download_and_install(const AppContext& context, const Manifest& manifest,
                                           const std::string& manifest_url,
                                           const InstallOptions& options) {
    const std::string& platform = context.settings.platform_key;
    TORVA_TRY_ASSIGN(installed, read_install_state(context));
    // Before anything is created or asked for: an unsigned release gets nothing from us.
    TORVA_TRY_ASSIGN(build, accept_release(context, manifest, installed));
    const std::string archive_name =
        manifest.project + "_" + manifest.latest_version + "_" + platform + ".zip";
    if (archive_name.size() > NAME_MAX)
        return LauncherError::install("the version is too long to name its download archive");

    TORVA_TRY_ASSIGN(lock, lock_installation(context));
    // Every road below replaces or removes the installed build's files, which a running game
    // reads and may still write.
    TORVA_TRY_ASSIGN(no_game, keep_games_out(context, BuildChange::update));
    if (options.forget_earlier_pause) options.forget_earlier_pause->clear();
    TORVA_TRY(remove_install_leftovers(context));
    TORVA_TRY_ASSIGN(versions, context.folders.versions_dir());
    Installing job{context, manifest, build, options, versions / manifest.latest_version, {}};
    TORVA_TRY_ASSIGN(list, published_list(context, build, options));
    job.list = std::move(list);

    TORVA_TRY_ASSIGN(changes, install_changes(job));
    TablesByPath whole_build;
    if (!changes.installed) {
        TORVA_TRY_ASSIGN(tables, whole_build_tables(job));
        whole_build = std::move(tables);
        TORVA_TRY(install_archive(job, archive_name));
    }

    TORVA_TRY(keep_file_list(job));
    TORVA_TRY(keep_chunk_tables(job, changes, whole_build));
    InstallState state = new_record(manifest, manifest_url, build, job.install_folder);
    TORVA_TRY(write_install_state(context, state));
    forget_kept_downloads(context);
    // Nothing of the new build may stay shared with a folder the player still has. The record
    // already names the new build, so a folder that will not go leaves it playable; the player
    // still learns which path stayed, and why.
    if (changes.former_folder) TORVA_TRY(remove_tree({*changes.former_folder}));
    emit_progress(context, InstallPhase::done, 1, 1, ProgressNote::installed());
    return state;
}

}  // namespace torva

/*
 * Checks the installed build on disk against its kept file list and reports what is damaged,
 * missing or extra. verify_install takes the install lock, then loads the record, the list and the
 * chunk tables, each needed to find or judge the next, and passes them to check_files. There the
 * regular files are hashed together first, then the list is walked in order to judge each entry by
 * its type, and the unlisted names are gathered last. Lookups below the install folder start from
 * one open descriptor of it.
 */
#include "install/installed/verify_install.hpp"

#include <unistd.h>

#include <array>

#include "install/installed/chunk_damage.hpp"
#include "install/installed/file_hashing.hpp"
#include "install/installed/install_folder.hpp"
#include "install/installed/install_lock.hpp"
#include "install/installed/install_state.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/installed/installed_files.hpp"
#include "install/installed/unlisted_entries.hpp"
#include "install/progress.hpp"
#include "io/open_beneath.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// The bits a list can give (the unpacker drops the rest); another bit set or cleared is a change.
constexpr unsigned kListedModeBits = 0755;

enum class Finding { intact, damaged, missing };

// The counts go on after the list of paths is full: 25 problems add up to 25 in the counts but
// leave 20 paths.
void count(VerifyReport& report, Finding finding, const std::string& path) {
    if (finding == Finding::intact) return;
    (finding == Finding::missing ? report.missing : report.damaged) += 1;
    if (report.paths.size() < kReportedPaths) report.paths.push_back(path);
}

// For an entry that was not found as its listed kind: nothing there is missing, and whatever else
// stands in its place is damage.
Finding absent_or_damaged(Reached reached) {
    return reached == Reached::missing ? Finding::missing : Finding::damaged;
}

// Compares the link's target as text and does not follow it, so a link whose target does not exist
// can still be intact.
Finding link_finding(int root, const ListedEntry& entry) {
    const FoundBeneath found = find_beneath(root, entry.path);
    if (found.reached != Reached::link) return absent_or_damaged(found.reached);
    std::array<char, 4096> buffer{};
    ssize_t length =
        ::readlinkat(found.parent.get(), found.name.c_str(), buffer.data(), buffer.size());
    // The link can vanish between the lookup and this read, which then counts as missing.
    if (length < 0) return errno == ENOENT ? Finding::missing : Finding::damaged;
    // readlinkat writes no terminating zero, so the length it returned has to bound the text.
    return std::string_view(buffer.data(), static_cast<std::size_t>(length)) == entry.target
               ? Finding::intact
               : Finding::damaged;
}

// A folder's own finding covers only its kind and mode: 0700 where the list gives 0755 is damage.
// What it holds is judged by other entries.
Finding folder_finding(int root, const ListedEntry& entry) {
    const FoundBeneath found = find_beneath(root, entry.path);
    if (found.reached != Reached::folder) return absent_or_damaged(found.reached);
    return (found.info.st_mode & kListedModeBits) == entry.mode ? Finding::intact
                                                                : Finding::damaged;
}

// Content and mode must both match. A file with the listed bytes but mode 0644 instead of 0755 is
// damaged, yet adds nothing to the bytes to fetch.
Finding file_finding(const FileDigest& digest, const ListedEntry& entry) {
    if (digest.reached != Reached::file) return absent_or_damaged(digest.reached);
    const bool same =
        digest.sha256 == entry.sha256 && (digest.mode & kListedModeBits) == entry.mode;
    return same ? Finding::intact : Finding::damaged;
}

// A damaged or missing file's bytes a repair would fetch: none for a file whose bytes are the
// listed ones (only its mode is set again).
Outcome<std::uint64_t> damaged_bytes_of(int root, const ListedEntry& entry, Finding finding,
                                        const FileDigest& digest, const InstalledChunks& chunks,
                                        const CancelSignal* cancel) {
    if (finding == Finding::intact) return std::uint64_t{0};
    if (digest.reached == Reached::file && digest.sha256 == entry.sha256) return std::uint64_t{0};
    auto table = chunks.tables.find(entry.path);
    // A missing file has no chunks on disk to keep, and without a table the damage cannot be
    // narrowed down, so both count the full listed size.
    if (finding == Finding::missing || table == chunks.tables.end()) return entry.size;
    return damaged_chunk_bytes(root, entry.path, table->second, cancel);
}

// Holds references to the list and the chunk tables, which must therefore outlive the check.
struct Checking {
    const FileList& list;
    const InstalledChunks& chunks;
    fs::path folder;
    const CancelSignal* cancel;
};

Outcome<VerifyReport> check_files(const AppContext& context, const Checking& checking) {
    const FileList& list = checking.list;
    const CancelSignal* cancel = checking.cancel;
    const fs::path& folder = checking.folder;
    TORVA_TRY_ASSIGN(root, open_root_folder(folder));
    HashFiles request;
    request.folder = root.get();
    request.cancel = cancel;
    std::vector<const ListedEntry*> files;
    std::uint64_t total = 0;
    for (const auto& entry : list.entries) {
        if (entry.type != EntryType::file) continue;
        files.push_back(&entry);
        request.paths.push_back(entry.path);
        // The progress total is the sum of the listed sizes, not of the sizes found on disk.
        total += entry.size;
    }
    request.progress = [&context, total](std::uint64_t hashed) {
        emit_progress(context, InstallPhase::verify, hashed, total, ProgressNote::checking_files());
    };
    TORVA_TRY_ASSIGN(digests, hash_files(request));
    VerifyReport report;
    report.checked = files.size();
    // Digests are matched to entries by position alone. Both loops must therefore pick the same
    // files in the same order, and this index moves only on a file: for a folder, file, link and
    // file, the two files take digests 0 and 1.
    std::size_t next_file = 0;
    // Reported in the list's order, whatever the entry.
    for (const auto& entry : list.entries) {
        switch (entry.type) {
            case EntryType::file: {
                const FileDigest& digest = digests[next_file++];
                const Finding finding = file_finding(digest, entry);
                count(report, finding, entry.path);
                // An error while comparing chunks ends the whole check without a report.
                TORVA_TRY_ASSIGN(bytes, damaged_bytes_of(root.get(), entry, finding, digest,
                                                         checking.chunks, cancel));
                report.damaged_bytes += bytes;
                break;
            }
            case EntryType::link:
                count(report, link_finding(root.get(), entry), entry.path);
                break;
            case EntryType::dir:
                count(report, folder_finding(root.get(), entry), entry.path);
                break;
        }
    }
    // Extra names go into their own field and change neither the counts nor the bytes to fetch.
    TORVA_TRY_ASSIGN(extra, unlisted_entries(root.get(), list, cancel));
    report.extra = std::move(extra);
    return report;
}

}  // namespace

Outcome<std::optional<VerifyReport>> verify_install(const AppContext& context,
                                                    const VerifyOptions& options) {
    // Held by this local until the function returns, so the record, the list and the files are all
    // read under the same lock.
    TORVA_TRY_ASSIGN(lock, lock_installation(context));
    if (options.forget_earlier_pause) options.forget_earlier_pause->clear();
    TORVA_TRY_ASSIGN(record, read_install_state(context));
    if (!record) return LauncherError::install("not installed");
    auto installed = read_installed_files(context, record->installed_build_id);
    // No usable list is an empty answer, not an error, unlike the missing record above.
    if (!installed) return std::optional<VerifyReport>();
    TORVA_TRY_ASSIGN(folder, checked_install_folder(context, record->install_path));
    // Without usable tables the check still runs; damaged files then count with their full size.
    const InstalledChunks chunks = read_installed_chunks(context, *installed);
    TORVA_TRY_ASSIGN(report,
                     check_files(context, {installed->list, chunks, folder, options.cancel}));
    return std::optional<VerifyReport>(std::move(report));
}

// "paths" can be shorter than "damaged" and "missing" together, since it stops at kReportedPaths.
Json encode_verify_report(const VerifyReport& report) {
    return Json{{"checked", report.checked}, {"damaged", report.damaged},
                {"missing", report.missing}, {"damagedBytes", report.damaged_bytes},
                {"paths", report.paths},     {"extra", report.extra}};
}

}  // namespace torva

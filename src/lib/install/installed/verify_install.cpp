#include "install/installed/verify_install.hpp"

#include <unistd.h>

#include <array>

#include "install/installed/file_hashing.hpp"
#include "install/installed/install_folder.hpp"
#include "install/installed/install_lock.hpp"
#include "install/installed/install_state.hpp"
#include "install/installed/installed_files.hpp"
#include "install/progress.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

enum class Finding { intact, damaged, missing };

void count(VerifyReport& report, Finding finding, const std::string& path) {
    if (finding == Finding::intact) return;
    (finding == Finding::missing ? report.missing : report.damaged) += 1;
    if (report.paths.size() < kReportedPaths) report.paths.push_back(path);
}

Finding link_finding(const fs::path& at, const std::string& target) {
    std::array<char, 4096> buffer{};
    ssize_t length = ::readlink(at.c_str(), buffer.data(), buffer.size());
    if (length < 0)
        return errno == ENOENT || errno == ENOTDIR ? Finding::missing : Finding::damaged;
    return std::string_view(buffer.data(), static_cast<std::size_t>(length)) == target
               ? Finding::intact
               : Finding::damaged;
}

Finding file_finding(const FileDigest& digest, const ListedEntry& entry) {
    switch (digest.found) {
        case FileDigest::Found::missing:
            return Finding::missing;
        case FileDigest::Found::unreadable:
            return Finding::damaged;
        case FileDigest::Found::file:
            return digest.sha256 == entry.sha256 ? Finding::intact : Finding::damaged;
    }
    return Finding::damaged;
}

VerifyReport check_files(const AppContext& context, const FileList& list, const fs::path& folder) {
    HashFiles request;
    std::vector<const ListedEntry*> files;
    std::uint64_t total = 0;
    for (const auto& entry : list.entries) {
        if (entry.type != EntryType::file) continue;
        files.push_back(&entry);
        request.paths.push_back(folder / entry.path);
        total += entry.size;
    }
    request.progress = [&context, total](std::uint64_t hashed) {
        emit_progress(context, InstallPhase::verify, hashed, total, ProgressNote::checking_files());
    };
    const auto digests = hash_files(request);
    VerifyReport report;
    report.checked = files.size();
    std::size_t next_file = 0;
    // Reported in the list's order, files and links alike.
    for (const auto& entry : list.entries) {
        if (entry.type == EntryType::file)
            count(report, file_finding(digests[next_file++], entry), entry.path);
        else if (entry.type == EntryType::link)
            count(report, link_finding(folder / entry.path, entry.target), entry.path);
    }
    return report;
}

}  // namespace

Outcome<std::optional<VerifyReport>> verify_install(const AppContext& context) {
    TORVA_TRY_ASSIGN(lock, lock_installation(context));
    TORVA_TRY_ASSIGN(record, read_install_state(context));
    if (!record) return LauncherError::install("not installed");
    auto installed = read_installed_files(context, record->installed_build_id);
    if (!installed) return std::optional<VerifyReport>();
    TORVA_TRY_ASSIGN(folder, checked_install_folder(context, record->install_path));
    return std::optional<VerifyReport>(check_files(context, installed->list, folder));
}

Json encode_verify_report(const VerifyReport& report) {
    return Json{{"checked", report.checked},
                {"damaged", report.damaged},
                {"missing", report.missing},
                {"paths", report.paths}};
}

}  // namespace torva

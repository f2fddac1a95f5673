#include "install/download_and_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core/fd_io.hpp"
#include "core/unique_fd.hpp"
#include "install/extract.hpp"
#include "install/progress.hpp"
#include "install/sha256.hpp"
#include "install/version_folder.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

struct Download {
    std::string digest;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Streams the build into `archive`, hashing and writing each chunk once as it arrives.
Outcome<Download> download_archive(const AppContext& context, const PlatformBuild& build,
                                   const fs::path& archive, const InstallOptions& options) {
    UniqueFd file;
    Sha256 digest;
    std::uint64_t received = 0;
    std::uint64_t total = build.size_bytes;
    StreamHandlers handlers;
    handlers.on_head = [&](std::optional<std::uint64_t> length) -> Status {
        total = length.value_or(build.size_bytes);
        file = UniqueFd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file.valid()) return LauncherError::io_errno(errno);
        return ok_status();
    };
    handlers.on_chunk = [&](std::string_view chunk) -> Status {
        digest.update(chunk);
        if (auto written = write_all(file.get(), chunk); !written.ok())
            return LauncherError::io(written.error());
        received += chunk.size();
        emit_progress(context, InstallPhase::download, received, total);
        return ok_status();
    };
    TORVA_TRY(http_stream_get(build.download_url,
                              HttpConfig{context.settings.ca_file, options.limits}, handlers));
    if (::close(file.release()) != 0) return LauncherError::io_errno(errno);
    return Download{digest.finish_hex()};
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
    return state;
}

}  // namespace

Outcome<InstallState> download_and_install(const AppContext& context, const Manifest& manifest,
                                           const std::string& manifest_url,
                                           const InstallOptions& options) {
    const std::string& platform = context.settings.platform_key;
    TORVA_TRY_ASSIGN(build, select_build(manifest, platform));
    TORVA_TRY(check_file_name_fields(manifest));

    TORVA_TRY_ASSIGN(downloads, context.folders.cache_dir());
    std::error_code code;
    fs::create_directories(downloads, code);
    if (code) return LauncherError::io(code);
    const fs::path archive =
        downloads / (manifest.project + "_" + manifest.latest_version + "_" + platform + ".zip");
    emit_progress(context, InstallPhase::download, 0, build.size_bytes);

    TORVA_TRY_ASSIGN(download, download_archive(context, build, archive, options));
    emit_progress(context, InstallPhase::verify, 0, 1, "sha256 검증");
    if (lower(download.digest) != lower(build.sha256)) {
        fs::remove(archive, code);
        return LauncherError::integrity(build.sha256, download.digest);
    }
    emit_progress(context, InstallPhase::verify, 1, 1, "sha256 OK");
    emit_progress(context, InstallPhase::extract, 0, 1, "압축 해제 중");

    TORVA_TRY_ASSIGN(versions, context.folders.versions_dir());
    const fs::path install_folder = versions / manifest.latest_version;
    TORVA_TRY(unpack_into_version_folder(archive, install_folder, platform));
    emit_progress(context, InstallPhase::extract, 1, 1, "압축 해제 완료");

    InstallState state = new_record(manifest, manifest_url, build, install_folder);
    TORVA_TRY(write_install_state(context, state));
    fs::remove(archive, code);
    emit_progress(context, InstallPhase::done, 1, 1, "설치 완료");
    return state;
}

}  // namespace torva

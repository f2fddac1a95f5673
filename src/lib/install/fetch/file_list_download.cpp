#include "install/fetch/file_list_download.hpp"

#include <algorithm>
#include <cctype>

#include "install/sha256.hpp"
#include "io/http_client.hpp"

namespace torva {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Outcome<std::string> fetch_bytes(const AppContext& context, const FileListRef& ref,
                                 const DownloadOptions& options) {
    const std::uint64_t limit = std::min(ref.size_bytes, kMaxFileListBytes);
    std::string body;
    auto too_large = [] { return LauncherError::install("file list: larger than announced"); };
    StreamHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) -> Status {
        if (head.length && *head.length > limit) return too_large();
        return ok_status();
    };
    handlers.on_chunk = [&](std::string& chunk) -> Status {
        if (body.size() + chunk.size() > limit) return too_large();
        body += chunk;
        return ok_status();
    };
    auto got = http_stream_get({ref.url, {}}, HttpConfig{context.settings.ca_file, options.limits},
                               handlers);
    if (!got.ok()) return std::move(got.error().error);
    return body;
}

}  // namespace

Outcome<FileList> download_file_list(const AppContext& context, const PlatformBuild& build,
                                     const DownloadOptions& options) {
    if (!build.files) return LauncherError::install("the build publishes no file list");
    const FileListRef& ref = *build.files;
    TORVA_TRY_ASSIGN(bytes, fetch_bytes(context, ref, options));
    Sha256 digest;
    digest.update(bytes);
    const std::string got = digest.finish_hex();
    if (got != lower(ref.sha256))
        return LauncherError::integrity_text("file list: expected sha256 " + lower(ref.sha256) +
                                             ", got " + got);
    TORVA_TRY_ASSIGN(list, parse_file_list(bytes, options.cancel));
    if (list.archive_sha256 != lower(build.sha256) || list.archive_size_bytes != build.size_bytes)
        return LauncherError::install("file list: it describes another archive than the build's");
    return list;
}

}  // namespace torva

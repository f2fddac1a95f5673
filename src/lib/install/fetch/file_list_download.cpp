/*
 * Fetches a build's file list into memory and lets it through only after three checks in order:
 * its size while it arrives, its digest once it is whole, and, after parsing, the archive it
 * describes. The shared fetch loop repeats the transfer; the checks on the finished bytes run
 * once, after it, so a wrong digest is not tried again.
 */
#include "install/fetch/file_list_download.hpp"

#include <algorithm>
#include <cctype>

#include "install/fetch/fetch_loop.hpp"
#include "install/fetch/size_bound.hpp"
#include "install/sha256.hpp"
#include "io/http_client.hpp"

namespace torva {

namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so each byte passes through as an unsigned
    // char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One try at the list's bytes; a try that fails part-way leaves nothing for the next, which
// starts from the first byte (a list is small, and its digest covers it whole).
Result<Unit, TransferFailure> attempt(const AppContext& context, const FileListRef& ref,
                                      const DownloadOptions& options, std::string& body) {
    // The smaller of the two bounds the announced length, the bytes kept and the time allowed.
    const std::uint64_t limit = std::min(ref.size_bytes, kMaxFileListBytes);
    body.clear();
    auto too_large = [] { return LauncherError::install("file list: larger than announced"); };
    StreamHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) -> Status {
        // An answer that gives no length passes here, and the count in on_chunk is then what
        // bounds it.
        if (head.length && *head.length > limit) return too_large();
        return ok_status();
    };
    // Refused at the first byte past the announced size, before it is kept.
    handlers.on_chunk = [&](std::string& chunk) -> Status {
        if (body.size() + chunk.size() > limit) return too_large();
        body += chunk;
        return ok_status();
    };
    handlers.keep_going = [&options] { return check_cancel(options); };
    return http_stream_get(
        {ref.url, {}}, HttpConfig{context.settings.ca_file, bounded_by_size(options.limits, limit)},
        handlers);
}

Outcome<std::string> fetch_bytes(const AppContext& context, const FileListRef& ref,
                                 const DownloadOptions& options) {
    // Shared by the tries; each clears it first, so what is returned comes from the successful one
    // alone.
    std::string body;
    TORVA_TRY(run_fetch_loop({options, [&] { return attempt(context, ref, options, body); }}));
    return body;
}

}  // namespace

Outcome<FileList> download_file_list(const AppContext& context, const PlatformBuild& build,
                                     const DownloadOptions& options) {
    if (!build.files) return LauncherError::install("the build publishes no file list");
    const FileListRef& ref = *build.files;
    TORVA_TRY_ASSIGN(bytes, fetch_bytes(context, ref, options));
    Sha256 digest;
    // Hashed before it is parsed, so parse_file_list reads only bytes that match the manifest's
    // digest.
    digest.update(bytes);
    const std::string got = digest.finish_hex();
    if (got != lower(ref.sha256))
        return LauncherError::integrity_text("file list: expected sha256 " + lower(ref.sha256) +
                                             ", got " + got);
    TORVA_TRY_ASSIGN(list, parse_file_list(bytes, options.cancel));
    // A list can match its own digest and still belong to another archive, so both the digest and
    // the size it names must be the build's.
    if (list.archive_sha256 != lower(build.sha256) || list.archive_size_bytes != build.size_bytes)
        return LauncherError::install("file list: it describes another archive than the build's");
    return list;
}

}  // namespace torva

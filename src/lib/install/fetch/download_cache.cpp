/*
 * Keeps a partly downloaded archive and a JSON record of the build it belongs to, so that a later
 * run can resume it. prepare_for comes first: it reads the record, compares it with the wanted
 * build and clears out other files. remember writes the record for a new download, and forget or
 * forget_all drop what is no longer wanted. A record that cannot be read, parsed or matched counts
 * as absent, which leads to a fresh download and not to an error.
 */
#include "install/fetch/download_cache.hpp"

#include "core/json.hpp"
#include "core/json_fields.hpp"
#include "io/file_io.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = "resume.json";

Decoded<KeptDownload> decode_kept(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "KeptDownload"));
    TORVA_TRY_ASSIGN(archive, fields.text("archive"));
    TORVA_TRY_ASSIGN(url, fields.text("downloadUrl"));
    TORVA_TRY_ASSIGN(sha256, fields.text("sha256"));
    TORVA_TRY_ASSIGN(size, fields.required<std::uint64_t>("sizeBytes", [](const JsonValue& v) {
        return decode_unsigned(v, UINT64_MAX, "u64");
    }));
    // The validators may be missing, as a server need not send them; they become empty strings,
    // which http_validator treats as absent.
    TORVA_TRY_ASSIGN(etag, fields.optional_text("etag"));
    TORVA_TRY_ASSIGN(last_modified, fields.optional_text("lastModified"));
    return KeptDownload{std::move(archive), std::move(url),
                        std::move(sha256),  size,
                        etag.value_or(""),  last_modified.value_or("")};
}

Json encode_kept(const KeptDownload& kept) {
    Json out = Json::object();
    out["archive"] = kept.archive;
    out["downloadUrl"] = kept.download_url;
    out["sha256"] = kept.sha256;
    out["sizeBytes"] = kept.size_bytes;
    out["etag"] = kept.etag;
    out["lastModified"] = kept.last_modified;
    return out;
}

// The record names a file in this folder and nothing else.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// symlink_status does not follow links, so a symlink counts as 0 bytes, just like a missing file
// or one whose size cannot be read. prepare_for takes 0 as nothing to resume.
std::uint64_t regular_file_size(const fs::path& path) {
    std::error_code code;
    auto status = fs::symlink_status(path, code);
    if (code || !fs::is_regular_file(status)) return 0;
    auto size = fs::file_size(path, code);
    return code ? 0 : size;
}

}  // namespace

// If-Range needs a strong validator, and the W/ prefix marks a weak ETag, which does not promise
// identical bytes. An ETag of W/"a1" is therefore passed over for the Last-Modified value, which
// may itself be empty.
std::string http_validator(const std::string& etag, const std::string& last_modified) {
    if (!etag.empty() && !etag.starts_with("W/")) return etag;
    return last_modified;
}

std::string KeptDownload::validator() const {
    return http_validator(etag, last_modified);
}

fs::path DownloadCache::record_path() const {
    return folder_ / kRecordName;
}

std::optional<KeptDownload> DownloadCache::read_record() const {
    auto bytes = read_whole_file(record_path());
    if (!bytes.ok()) return std::nullopt;
    auto document = parse_json(bytes.value(), {.duplicates = DuplicateKeys::refused});
    if (!document.ok()) return std::nullopt;
    auto kept = decode_kept(document.value());
    // The name is later joined to the folder to form a path, so one with a slash, or "..", could
    // lead outside it; such a record is ignored.
    if (!kept.ok() || !is_plain_name(kept->archive)) return std::nullopt;
    return std::move(kept).value();
}

template <class Keep>
void DownloadCache::remove_files_but(Keep keep) const {
    std::error_code code;
    // With the error code given, a folder that is missing or cannot be opened yields an empty loop
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder_, code)) {
        if (keep(entry.path().filename().string())) continue;
        // Subfolders are left alone. For a symlink, the remove below deletes the link and not its
        // target.
        if (!entry.is_regular_file(code) && !entry.is_symlink(code)) continue;
        fs::remove(entry.path(), code);
    }
}

std::optional<DownloadCache::Kept> DownloadCache::prepare_for(const KeptDownload& wanted) const {
    std::optional<Kept> kept;
    // same_build leaves out etag and lastModified, so the record keeps the validators of the
    // answer its bytes came from, whatever `wanted` holds.
    if (auto record = read_record(); record && record->same_build(wanted)) {
        kept = Kept{*record, regular_file_size(archive_path(wanted.archive))};
    }
    // Only our own files live here: archives of other builds, bytes no record vouches for and
    // the record's temporaries are all dead weight on the player's disk.
    remove_files_but([&](const std::string& name) {
        return kept && (name == kRecordName || name == wanted.archive);
    });
    // A record without archive bytes offers nothing to resume, so both are dropped and the caller
    // starts fresh.
    if (kept && kept->bytes == 0) {
        forget(wanted);
        return std::nullopt;
    }
    return kept;
}

// The atomic replacement means that a crash leaves either the old record or the new one, not a
// half-written mix.
Status DownloadCache::remember(const KeptDownload& download) const {
    return replace_file_atomically(record_path(), dump_json(encode_kept(download)));
}

void DownloadCache::forget(const KeptDownload& download) const {
    std::error_code ignored;
    // The record goes first: if the process stops between the two removals, the archive is left
    // without a record and the next prepare_for sweeps it away.
    fs::remove(record_path(), ignored);
    fs::remove(archive_path(download.archive), ignored);
}

void DownloadCache::forget_all() const {
    remove_files_but([](const std::string&) { return false; });
}

}  // namespace torva

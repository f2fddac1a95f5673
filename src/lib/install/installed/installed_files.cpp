/*
 * Keeps the installed build's file list on disk together with the size and modification time of
 * its regular files, so that a file can later be compared with how it was placed.
 * stamp_installed_files takes the stamps from a folder, write_installed_files stores list and
 * stamps as one JSON document, and read_installed_files gives them back only for the build asked
 * for. Reading answers nothing on any failure, while stamping, writing and forgetting return an
 * error.
 */
#include "install/installed/installed_files.hpp"

#include <sys/stat.h>

#include <limits>

#include "core/json_fields.hpp"
#include "io/file_io.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The time is signed, unlike the size: a file dated before 1970 has a negative count.
Decoded<FileStamp> decode_stamp(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "FileStamp"));
    TORVA_TRY_ASSIGN(size, fields.required<std::uint64_t>("size", [](const JsonValue& v) {
        return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    }));
    const JsonValue* time = value.contains("mtimeNs") ? &value.at("mtimeNs") : nullptr;
    if (time == nullptr || !time->is_number_integer())
        return err(std::string("`mtimeNs` is not an integer"));
    return FileStamp{size, time->get<std::int64_t>()};
}

// All or nothing: one malformed stamp discards the whole document, so a caller never gets a list
// with part of its stamps lost.
std::optional<InstalledFiles> decode(const JsonValue& value, const std::string& build_id) {
    if (!value.is_object() || !value.contains("buildId") || !value.contains("list") ||
        !value.contains("stamps"))
        return std::nullopt;
    const JsonValue& id = value.at("buildId");
    if (!id.is_string() || id.get_ref<const std::string&>() != build_id) return std::nullopt;
    // The list is turned back into text because parse_file_list takes text; a kept list thus
    // passes the parser's own checks again.
    auto list = parse_file_list(value.at("list").dump());
    if (!list.ok()) return std::nullopt;
    InstalledFiles files{build_id, std::move(list).value(), {}};
    const JsonValue& stamps = value.at("stamps");
    if (!stamps.is_object()) return std::nullopt;
    for (const auto& [path, stamp] : stamps.items()) {
        auto decoded = decode_stamp(stamp);
        if (!decoded.ok()) return std::nullopt;
        files.stamps.emplace(path, decoded.value());
    }
    return files;
}

}  // namespace

std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat info {};
    // lstat does not follow a link, so a link standing at the path yields nothing, not the stamp
    // of its target.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return stamp_of(info);
}

// Seconds and nanoseconds are joined in one count: 5 s and 20 ns give 5'000'000'020.
FileStamp stamp_of(const struct stat& info) {
    return FileStamp{
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanosPerSecond + info.st_mtim.tv_nsec};
}

Outcome<InstalledFiles> stamp_installed_files(std::string build_id, FileList list,
                                              const fs::path& folder) {
    InstalledFiles files{std::move(build_id), std::move(list), {}};
    for (const auto& entry : files.list.entries) {
        if (entry.type != EntryType::file) continue;
        auto stamp = stamp_of(folder / entry.path);
        if (!stamp) return LauncherError::install("the placed file " + entry.path + " is missing");
        // A list that misstates what the archive unpacked would later pass a file off as current.
        if (stamp->size != entry.size)
            return LauncherError::install("the placed file " + entry.path + " holds " +
                                          std::to_string(stamp->size) + " bytes, not the listed " +
                                          std::to_string(entry.size));
        files.stamps.emplace(entry.path, *stamp);
    }
    return files;
}

std::optional<InstalledFiles> read_installed_files(const AppContext& context,
                                                   const std::string& build_id) {
    auto where = context.folders.installed_files_path();
    if (!where.ok() || !exists_following_links(*where)) return std::nullopt;
    auto bytes = read_whole_file(*where);
    // The document holds the stamps beside the list, so its limit is twice that of a list alone.
    if (!bytes.ok() || bytes->size() > 2 * kMaxFileListBytes) return std::nullopt;
    auto document = parse_json(*bytes, {.max_depth = 8, .duplicates = DuplicateKeys::refused});
    if (!document.ok()) return std::nullopt;
    return decode(document.value(), build_id);
}

Status write_installed_files(const AppContext& context, const InstalledFiles& files) {
    TORVA_TRY_ASSIGN(where, context.folders.installed_files_path());
    Json stamps = Json::object();
    for (const auto& entry : files.list.entries) {
        auto stamp = files.stamps.find(entry.path);
        // Folders and links have no stamp, and a file without one is left out too: it reads back
        // as unstamped, not as a file of size 0.
        if (stamp == files.stamps.end()) continue;
        stamps[entry.path] =
            Json{{"size", stamp->second.size}, {"mtimeNs", stamp->second.mtime_ns}};
    }
    Json document{{"format", 1},
                  {"buildId", files.build_id},
                  {"list", encode_file_list(files.list)},
                  {"stamps", std::move(stamps)}};
    std::error_code code;
    // A folder that already exists is no error here.
    fs::create_directories(where.parent_path(), code);
    if (code) return LauncherError::io(code);
    return replace_file_atomically(where, dump_json(document));
}

Status forget_installed_files(const AppContext& context) {
    TORVA_TRY_ASSIGN(where, context.folders.installed_files_path());
    std::error_code code;
    // Removing a file that is not there sets no error, so forgetting twice succeeds.
    fs::remove(where, code);
    if (code) return LauncherError::io(code);
    return ok_status();
}

}  // namespace torva

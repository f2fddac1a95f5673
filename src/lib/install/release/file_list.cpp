/*
 * Reads a build's file list from JSON, checks it, and writes it back as JSON. parse_file_list runs
 * three stages in order: the JSON parser, the decode functions that check each field's type and
 * range, and check_entries, which judges entries against the archive, the companion and each
 * other. The first two stages fail with a JSON error and the last with an install error, so a
 * caller can tell an unreadable list from a refused one. The checks need the complete list,
 * because folders may be listed after the entries inside them. encode_file_list writes the keys
 * that the decoders read.
 */
#include "install/release/file_list.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include "core/entry_rules.hpp"
#include "core/json_fields.hpp"

namespace torva {

namespace {

constexpr unsigned kMaxMode = 07777;
constexpr std::size_t kDigestLength = 64;

Decoded<std::uint64_t> decode_u64(const JsonValue& value) {
    return decode_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Accepts either case and returns lower case, because digests are later compared as plain text, as
// parse_chunk_table does.
Decoded<std::string> decode_digest(const JsonValue& value) {
    TORVA_TRY_ASSIGN(text, decode_string(value));
    // The lambdas take unsigned char because isxdigit and tolower are undefined for negative
    // values, which a plain char can hold for bytes above 127.
    const bool hex = text.size() == kDigestLength &&
                     std::all_of(text.begin(), text.end(),
                                 [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!hex) return err("`" + text + "` is not a sha256 digest");
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Decoded<EntryType> decode_type(const JsonValue& value) {
    TORVA_TRY_ASSIGN(text, decode_string(value));
    if (text == "file") return EntryType::file;
    if (text == "dir") return EntryType::dir;
    if (text == "link") return EntryType::link;
    return err("unknown entry type `" + text + "`");
}

Decoded<ZipData> decode_zip_data(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "ZipData"));
    TORVA_TRY_ASSIGN(offset, fields.required<std::uint64_t>("offset", decode_u64));
    TORVA_TRY_ASSIGN(length, fields.required<std::uint64_t>("length", decode_u64));
    TORVA_TRY_ASSIGN(method, fields.required<std::uint64_t>("method", decode_u64));
    // Any other number has to be refused before the cast, or ZipMethod would hold a value that is
    // neither of its two names.
    if (method != 0 && method != 8) return err("compression method " + std::to_string(method));
    return ZipData{offset, length, static_cast<ZipMethod>(method)};
}

Decoded<TableRef> decode_table_ref(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "TableRef"));
    TORVA_TRY_ASSIGN(offset, fields.required<std::uint64_t>("offset", decode_u64));
    TORVA_TRY_ASSIGN(length, fields.required<std::uint64_t>("length", decode_u64));
    TORVA_TRY_ASSIGN(sha256, fields.required<std::string>("sha256", decode_digest));
    return TableRef{offset, length, std::move(sha256)};
}

Decoded<CompanionRef> decode_companion_ref(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "CompanionRef"));
    TORVA_TRY_ASSIGN(url, fields.text("url"));
    TORVA_TRY_ASSIGN(sha256, fields.required<std::string>("sha256", decode_digest));
    TORVA_TRY_ASSIGN(size, fields.required<std::uint64_t>("sizeBytes", decode_u64));
    return CompanionRef{std::move(url), std::move(sha256), size};
}

// The type decides which fields are read. A link returns with only its target, a folder with only
// its mode, and the rest is required of files alone, so the unread members keep their defaults.
Decoded<ListedEntry> decode_entry(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "ListedEntry"));
    ListedEntry entry;
    TORVA_TRY_ASSIGN(path, fields.text("path"));
    TORVA_TRY_ASSIGN(type, fields.required<EntryType>("type", decode_type));
    entry.path = std::move(path);
    entry.type = type;
    if (type == EntryType::link) {
        TORVA_TRY_ASSIGN(target, fields.text("target"));
        entry.target = std::move(target);
        return entry;
    }
    // Modes above 07777 are refused as errors; those within the range are then mapped by
    // unpacked_mode, so the stored mode can differ from the one in the list.
    TORVA_TRY_ASSIGN(mode, fields.required<std::uint64_t>("mode", [](const JsonValue& v) {
        return decode_unsigned(v, kMaxMode, "mode");
    }));
    // A list made by an earlier release tool may say 0555 (or 0) for a folder; the folder is
    // still made as the unpacker makes it.
    entry.mode = entry_rules::unpacked_mode(
        static_cast<unsigned>(mode),
        type == EntryType::dir ? entry_rules::EntryKind::folder : entry_rules::EntryKind::file);
    if (type == EntryType::dir) return entry;
    TORVA_TRY_ASSIGN(size, fields.required<std::uint64_t>("size", decode_u64));
    TORVA_TRY_ASSIGN(sha256, fields.required<std::string>("sha256", decode_digest));
    TORVA_TRY_ASSIGN(data, fields.required<ZipData>("data", decode_zip_data));
    // A file without `chunks` is a normal entry; it simply has no table to read.
    TORVA_TRY_ASSIGN(chunks, fields.optional<TableRef>("chunks", decode_table_ref));
    entry.size = size;
    entry.sha256 = std::move(sha256);
    entry.data = data;
    entry.chunks = std::move(chunks);
    return entry;
}

Decoded<FileList> decode_list(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "FileList"));
    TORVA_TRY_ASSIGN(format, fields.required<std::uint64_t>("format", decode_u64));
    // Tested before the other fields are read, so a list of another format is refused for its
    // format and not for some field that it lacks or spells differently.
    if (format != 1) return err("file list format " + std::to_string(format) + " is not known");
    FileList list;
    TORVA_TRY_ASSIGN(archive_sha256, fields.required<std::string>("archiveSha256", decode_digest));
    TORVA_TRY_ASSIGN(archive_size, fields.required<std::uint64_t>("archiveSizeBytes", decode_u64));
    TORVA_TRY_ASSIGN(unpacked, fields.required<std::uint64_t>("unpackedBytes", decode_u64));
    TORVA_TRY_ASSIGN(tables, fields.optional<CompanionRef>("chunkTables", decode_companion_ref));
    list.archive_sha256 = std::move(archive_sha256);
    list.archive_size_bytes = archive_size;
    list.unpacked_bytes = unpacked;
    list.chunk_tables = std::move(tables);
    // Asking contains first lets a list without `entries` get the same error as one where it is
    // not an array.
    const JsonValue* entries = value.contains("entries") ? &value.at("entries") : nullptr;
    if (entries == nullptr || !entries->is_array())
        return err(std::string("`entries` is not a list"));
    list.entries.reserve(entries->size());
    for (const auto& item : *entries) {
        TORVA_TRY_ASSIGN(entry, decode_entry(item));
        list.entries.push_back(std::move(entry));
    }
    return list;
}

// Rebuilds the path from the parts that moving_components yields, joined by single slashes.
// entry_problem refuses a path that differs from the result, so one place in the build has one
// spelling. The duplicate check and the folder lookups in check_entries compare paths as text and
// depend on that.
std::string normal_form(std::string_view path) {
    std::string joined;
    for (auto part : entry_rules::moving_components(path)) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

// Checks one entry by itself and returns why it is refused, or nothing. NUL is looked for first,
// since a path passed on as a C string would end there and name something else than the text that
// was checked.
std::optional<std::string> entry_problem(const ListedEntry& entry, std::uint64_t archive_size) {
    if (entry.path.find('\0') != std::string::npos) return "it has a NUL in its name";
    if (auto problem = entry_rules::path_problem(entry.path)) return problem;
    if (normal_form(entry.path) != entry.path) return "its path is not in the normal form";
    if (entry.type == EntryType::link) {
        if (entry.target.find('\0') != std::string::npos) return "its target has a NUL";
        return entry_rules::link_target_problem(entry.path, entry.target);
    }
    // Folders have no data, so the archive checks below concern files only.
    if (entry.type != EntryType::file) return std::nullopt;
    const ZipData& data = entry.data;
    // Subtracting after the offset is known to fit avoids the sum offset + length, which could
    // wrap. In an archive of 1000 bytes, offset 900 leaves room for 100, so a length of 200 is
    // refused.
    if (data.offset > archive_size || data.length > archive_size - data.offset)
        return "its data lies outside the archive";
    // Stored data is the file itself without compression, so the two lengths must agree.
    if (data.method == ZipMethod::stored && data.length != entry.size)
        return "it is stored with a length other than its size";
    return std::nullopt;
}

// Where a chunked entry's table lies must be inside the companion, and its length must be one
// that a table of this entry can have: at least one record, each a chunk of at most
// kMaxChunkLength bytes and at least one, so a tiny file cannot name a huge table.
std::optional<std::string> table_ref_problem(const ListedEntry& entry,
                                             const std::optional<CompanionRef>& companion) {
    if (!entry.chunks) return std::nullopt;
    if (!companion) return "it has a chunk table but the list names no companion";
    const TableRef& ref = *entry.chunks;
    // Uses the same order as the archive check: the offset is compared first, so the subtraction
    // cannot go below zero.
    if (ref.offset > companion->size_bytes || ref.length > companion->size_bytes - ref.offset)
        return "its chunk table lies outside the companion";
    if (ref.length == 0 || ref.length % kChunkRecordBytes != 0)
        return "its chunk table's length is not a whole number of records";
    const std::uint64_t records = ref.length / kChunkRecordBytes;
    // Rounds up without adding to the size first, which could wrap. A file of 2500000 bytes fills
    // two chunks of 1048576 and part of a third, so fewest is 3 and a table of 80 bytes, two
    // records, is refused.
    const std::uint64_t fewest =
        entry.size / kMaxChunkLength + (entry.size % kMaxChunkLength != 0 ? 1 : 0);
    // As a chunk holds at least one byte, there can be no more records than bytes. An empty file
    // therefore cannot be chunked: its table needs one record, and one is more than zero.
    if (records > entry.size || records < fewest)
        return "its chunk table cannot cut " + std::to_string(entry.size) + " bytes into " +
               std::to_string(records) + " chunks";
    return std::nullopt;
}

// Each folder on the way to an entry must be a folder: never a listed file or link.
std::optional<std::string> placement_problem(
    const ListedEntry& entry, const std::unordered_map<std::string_view, EntryType>& types) {
    // Visits each prefix that ends before a slash: for "a/b/c" it looks up "a" and then "a/b". The
    // full path is not looked up, so an entry is never held against itself.
    for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
        auto found = types.find(std::string_view(entry.path).substr(0, slash));
        // A folder that the list does not mention is accepted; only a prefix listed as a file or
        // link is a problem.
        if (found == types.end() || found->second == EntryType::dir) continue;
        return "it passes through the " +
               std::string(found->second == EntryType::link ? "link" : "file") + " '" +
               std::string(found->first) + "'";
    }
    return std::nullopt;
}

// Makes two passes. The first checks each entry, records its type by path and sums the file sizes;
// the second needs the finished map, because a link may be listed after an entry that passes
// through it. The map's keys are views into the paths of `list`, so the entries must not move or
// change while it is in use.
Status check_entries(const FileList& list) {
    std::unordered_map<std::string_view, EntryType> types;
    std::uint64_t total = 0;
    auto refused = [](const ListedEntry& entry, const std::string& why) {
        return LauncherError::install("file list: refusing entry '" + entry.path + "': " + why);
    };
    for (const auto& entry : list.entries) {
        if (auto problem = entry_problem(entry, list.archive_size_bytes))
            return refused(entry, *problem);
        if (auto problem = table_ref_problem(entry, list.chunk_tables))
            return refused(entry, *problem);
        // emplace leaves the map alone and reports false when the path is already a key, whatever
        // the types of the two entries.
        if (!types.emplace(entry.path, entry.type).second)
            return refused(entry, "it is listed twice");
        // A sum that wrapped could match any total it states, and the plans made from the
        // list would promise the free-space check a small build.
        if (entry.type == EntryType::file && __builtin_add_overflow(total, entry.size, &total))
            return LauncherError::install("file list: its files add up to more than 2^64 bytes");
    }
    for (const auto& entry : list.entries)
        if (auto problem = placement_problem(entry, types)) return refused(entry, *problem);
    // Runs after the overflow check in the loop, so `total` is the true sum. Folders and links add
    // nothing to it.
    if (total != list.unpacked_bytes)
        return LauncherError::install("file list: its files add up to " + std::to_string(total) +
                                      " bytes, not the " + std::to_string(list.unpacked_bytes) +
                                      " it says");
    return ok_status();
}

}  // namespace

// The size limit is applied before any parsing, so an oversized list costs no parsing work.
// Nothing is returned from a list that fails at any stage: the caller gets either a fully checked
// FileList or an error.
Outcome<FileList> parse_file_list(std::string_view bytes, const CancelSignal* stop) {
    if (bytes.size() > kMaxFileListBytes) return LauncherError::install("file list: too large");
    auto parsed =
        parse_json(bytes, {.max_depth = 8, .duplicates = DuplicateKeys::refused, .stop = stop});
    // Has to precede the general error below, or a pause would be reported as a broken list.
    if (!parsed.ok() && parsed.error().stopped) return LauncherError::cancelled();
    if (!parsed.ok()) return LauncherError::json("file list: " + parsed.error().reason);
    auto list = decode_list(parsed.value());
    if (!list.ok()) return LauncherError::json("file list: " + list.error());
    TORVA_TRY(check_entries(list.value()));
    return std::move(list).value();
}

// Does no checking of its own. Each type gets just the keys that decode_entry reads for it, so a
// list that was parsed can be written and parsed again.
Json encode_file_list(const FileList& list) {
    Json entries = Json::array();
    for (const auto& entry : list.entries) {
        Json item;
        item["path"] = entry.path;
        switch (entry.type) {
            case EntryType::link:
                item["type"] = "link";
                item["target"] = entry.target;
                break;
            case EntryType::dir:
                item["type"] = "dir";
                item["mode"] = entry.mode;
                break;
            case EntryType::file:
                item["type"] = "file";
                item["mode"] = entry.mode;
                item["size"] = entry.size;
                item["sha256"] = entry.sha256;
                // The method goes out as its number, 0 or 8, since decode_zip_data reads a number.
                item["data"] = Json{{"offset", entry.data.offset},
                                    {"length", entry.data.length},
                                    {"method", static_cast<int>(entry.data.method)}};
                // Left out when absent, which the optional read in decode_entry accepts.
                if (entry.chunks)
                    item["chunks"] = Json{{"offset", entry.chunks->offset},
                                          {"length", entry.chunks->length},
                                          {"sha256", entry.chunks->sha256}};
                break;
        }
        entries.push_back(std::move(item));
    }
    Json encoded{{"format", 1},
                 {"archiveSha256", list.archive_sha256},
                 {"archiveSizeBytes", list.archive_size_bytes},
                 {"unpackedBytes", list.unpacked_bytes}};
    // A list without chunked entries is written exactly as before they existed.
    if (list.chunk_tables)
        encoded["chunkTables"] = Json{{"url", list.chunk_tables->url},
                                      {"sha256", list.chunk_tables->sha256},
                                      {"sizeBytes", list.chunk_tables->size_bytes}};
    encoded["entries"] = std::move(entries);
    return encoded;
}

}  // namespace torva

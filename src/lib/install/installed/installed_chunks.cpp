/*
 * Keeps the installed build's chunk tables in one JSON file, each table as hexadecimal text under
 * its entry's path. Reading never fails: whatever is missing, malformed or of another build yields
 * fewer tables or none, always under the build id of the given list. Writing and forgetting do
 * report errors. The file belongs to one build id and is only of use together with that build's
 * list.
 */
#include "install/installed/installed_chunks.hpp"

#include <map>

#include "core/text.hpp"
#include "io/file_io.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// Every table of a build is at most its companion, which is at most a list's size; written in
// hexadecimal it takes twice that.
constexpr std::uint64_t kMaxKeptBytes = 2 * kMaxFileListBytes + (std::uint64_t{1} << 20);

// Two digits make one byte: "3f" gives 3 and 15, and (3 << 4) | 15 is 63. An odd length or a
// character not in kLowerHexDigits gives nothing, not a partial result.
std::optional<std::string> bytes_of(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto high = kLowerHexDigits.find(hex[2 * i]);
        const auto low = kLowerHexDigits.find(hex[2 * i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
        bytes[i] = static_cast<char>((high << 4) | low);
    }
    return bytes;
}

InstalledChunks decode(const JsonValue& document, const InstalledFiles& files) {
    InstalledChunks chunks{files.build_id, {}};
    if (!document.is_object() || !document.contains("buildId") || !document.contains("tables"))
        return chunks;
    const JsonValue& id = document.at("buildId");
    const JsonValue& tables = document.at("tables");
    // Tables written for another build are ignored as a whole, even where paths match.
    if (!id.is_string() || id.get_ref<const std::string&>() != files.build_id ||
        !tables.is_object())
        return chunks;
    // Goes by the list, not by the file, so a stored path the list lacks or lists without chunks
    // is passed over.
    for (const auto& entry : files.list.entries) {
        if (!entry.chunks || !tables.contains(entry.path)) continue;
        const JsonValue& text = tables.at(entry.path);
        if (!text.is_string()) continue;
        auto bytes = bytes_of(text.get_ref<const std::string&>());
        // A bad table is skipped on its own; the other entries keep theirs.
        if (!bytes) continue;
        auto table = parse_chunk_table(*bytes, entry);
        if (table.ok()) chunks.tables.emplace(entry.path, std::move(table).value());
    }
    return chunks;
}

}  // namespace

InstalledChunks read_installed_chunks(const AppContext& context, const InstalledFiles& files) {
    auto where = context.folders.installed_chunks_path();
    if (!where.ok() || !exists_following_links(*where)) return {files.build_id, {}};
    auto bytes = read_whole_file(*where);
    if (!bytes.ok() || bytes->size() > kMaxKeptBytes) return {files.build_id, {}};
    // With a path given twice it would be unclear which table counts, so such a file is refused.
    auto document = parse_json(*bytes, {.max_depth = 4, .duplicates = DuplicateKeys::refused});
    if (!document.ok()) return {files.build_id, {}};
    return decode(document.value(), files);
}

Status write_installed_chunks(const AppContext& context, const InstalledChunks& chunks) {
    TORVA_TRY_ASSIGN(where, context.folders.installed_chunks_path());
    // In path order, so the same tables always make the same file.
    const std::map<std::string, const ChunkTable*> sorted = [&chunks] {
        std::map<std::string, const ChunkTable*> by_path;
        for (const auto& [path, table] : chunks.tables) by_path.emplace(path, &table);
        return by_path;
    }();
    Json tables = Json::object();
    // The encoded table is binary and a JSON string has to be UTF-8, hence the hexadecimal form.
    for (const auto& [path, table] : sorted) tables[path] = hex_of(encode_chunk_table(*table));
    // The build id is what `decode` compares with the list, so it must be that of the build the
    // tables are of.
    const Json document{{"format", 1}, {"buildId", chunks.build_id}, {"tables", std::move(tables)}};
    std::error_code code;
    fs::create_directories(where.parent_path(), code);
    if (code) return LauncherError::io(code);
    return replace_file_atomically(where, dump_json(document));
}

Status forget_installed_chunks(const AppContext& context) {
    TORVA_TRY_ASSIGN(where, context.folders.installed_chunks_path());
    std::error_code code;
    // Removing a file that is not there sets no error, so forgetting twice succeeds.
    fs::remove(where, code);
    if (code) return LauncherError::io(code);
    return ok_status();
}

}  // namespace torva

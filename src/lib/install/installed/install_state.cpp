/*
 * Reads and writes the record of the installed build as JSON. Reading goes from the file's bytes
 * through a strict parse and a field-by-field decode, and a record that fails on the way counts as
 * none. Writing formats the whole record first and then replaces the file in one step. The encoder
 * and the decoder share nothing but the key names, so a new field has to be added to both and to
 * the struct.
 */
#include "install/installed/install_state.hpp"

#include <vector>

#include "core/json_fields.hpp"
#include "io/file_io.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

Decoded<UtcTime> decode_time(const JsonValue& value) {
    TORVA_TRY_ASSIGN(text, decode_string(value));
    auto time = parse_rfc3339(text);
    if (!time) return err("invalid value: string \"" + text + "\", expected an RFC 3339 date-time");
    return *time;
}

// The first field that is missing or malformed among the required ones ends the decode. Fields
// that came later than the first records must stay optional, or older records would stop being
// readable.
Decoded<InstallState> decode_install_state(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "InstallState"));
    TORVA_TRY_ASSIGN(channel, fields.text("channel"));
    TORVA_TRY_ASSIGN(manifest_url, fields.text("manifestUrl"));
    TORVA_TRY_ASSIGN(installed_version, fields.text("installedVersion"));
    TORVA_TRY_ASSIGN(installed_build_id, fields.text("installedBuildId"));
    TORVA_TRY_ASSIGN(installed_at, fields.required<UtcTime>("installedAt", decode_time));
    TORVA_TRY_ASSIGN(install_path, fields.text("installPath"));
    TORVA_TRY_ASSIGN(executable, fields.text("executable"));
    TORVA_TRY_ASSIGN(server, fields.optional<ServerInfo>("server", decode_server_info));
    TORVA_TRY_ASSIGN(last_checked, fields.optional<UtcTime>("lastChecked", decode_time));
    TORVA_TRY_ASSIGN(last_error, fields.optional_text("lastError"));
    TORVA_TRY_ASSIGN(project, fields.optional_text("project"));
    TORVA_TRY_ASSIGN(released_at, fields.optional_text("releasedAt"));
    // Filled by position, so the order must be that of the struct's fields. Several neighbours are
    // strings, and swapping two of them would still compile.
    return InstallState{std::move(channel),
                        std::move(manifest_url),
                        std::move(installed_version),
                        std::move(installed_build_id),
                        installed_at,
                        fs::path(install_path),
                        std::move(executable),
                        std::move(server),
                        last_checked,
                        std::move(last_error),
                        std::move(project),
                        std::move(released_at)};
}

}  // namespace

// Each key must be spelled as decode_install_state reads it; a misspelled required one would make
// the record unusable at the next start.
Json encode_install_state(const InstallState& state) {
    Json out = Json::object();
    out["channel"] = state.channel;
    out["manifestUrl"] = state.manifest_url;
    out["installedVersion"] = state.installed_version;
    out["installedBuildId"] = state.installed_build_id;
    out["installedAt"] = format_rfc3339(state.installed_at);
    out["installPath"] = state.install_path.string();
    out["executable"] = state.executable;
    out["server"] = json_or_null(state.server, encode_server_info);
    out["lastChecked"] = json_or_null(state.last_checked, format_rfc3339);
    out["lastError"] = json_or_null(state.last_error);
    out["project"] = json_or_null(state.project);
    out["releasedAt"] = json_or_null(state.released_at);
    return out;
}

Outcome<std::string> format_install_record(const InstallState& state) {
    // The strict handler makes dump throw on a string that is not UTF-8. Replacing the bad bytes
    // instead would record a path that names another folder.
    try {
        return encode_install_state(state).dump(2, ' ', false,
                                                nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return json_error(e);
    }
}

std::optional<InstallState> parse_install_state(std::string_view bytes) {
    // A key given twice makes the record unusable, so it never depends on which of two install
    // paths a parser would pick.
    auto document = parse_json(bytes, {.duplicates = DuplicateKeys::refused});
    if (!document.ok()) return std::nullopt;
    auto state = decode_install_state(document.value());
    if (!state.ok()) return std::nullopt;
    return std::move(state).value();
}

// An error means the record's path or its bytes could not be had. An empty optional means there is
// no file, it does not parse, or its install folder is gone. Callers have to test both layers.
Outcome<std::optional<InstallState>> read_install_state(const AppContext& context) {
    TORVA_TRY_ASSIGN(record, context.folders.install_record_path());
    if (!exists_following_links(record)) return std::optional<InstallState>();
    TORVA_TRY_ASSIGN(bytes, read_whole_file(record));
    auto state = parse_install_state(bytes);
    if (!state || !exists_following_links(state->install_path))
        return std::optional<InstallState>();
    return state;
}

Status write_install_state(const AppContext& context, const InstallState& state) {
    TORVA_TRY_ASSIGN(record, context.folders.install_record_path());
    std::error_code code;
    fs::create_directories(record.parent_path(), code);
    if (code) return LauncherError::io(code);
    // Formatted before the file is touched, so a record that cannot be encoded leaves the old one
    // in place.
    TORVA_TRY_ASSIGN(bytes, format_install_record(state));
    return replace_file_atomically(record, bytes);
}

}  // namespace torva

/*
 * Decodes the release manifest from JSON, picks the build for a platform, and checks the texts
 * that become file names. decode_manifest works from the outside in, with one decoder per nested
 * object, and the first failure ends the whole read. The executable and the server's host are
 * tested during decoding. The version and project are not: check_file_name_fields does that as a
 * separate step, so it must run before either is used as a name on disk. Server details can also
 * be read and written alone, through their own pair of functions.
 */
#include "install/release/manifest.hpp"

#include <limits>

#include "core/folders.hpp"
#include "install/release/launch_fields.hpp"

namespace torva {

namespace {

Decoded<std::uint64_t> decode_u64(const JsonValue& value) {
    return decode_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Decoded<std::uint16_t> decode_u16(const JsonValue& value) {
    // The limit is applied to the wide number before the cast, so a port of 70000 is an error and
    // does not turn into 4464.
    auto number = decode_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!number.ok()) return err(std::move(number).error());
    return static_cast<std::uint16_t>(number.value());
}

// The reader's failure for a text it read that the launcher cannot use.
std::string invalid_text(std::string_view field, const std::string& text,
                         const std::string& problem) {
    // dump_json writes the text as a JSON string, so quotes and control characters in it appear
    // escaped in the message.
    return "invalid value: string " + dump_json(Json(text)) + " for `" + std::string(field) +
           "`: " + problem;
}

Decoded<FileListRef> decode_file_list_ref(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "FileListRef"));
    TORVA_TRY_ASSIGN(url, fields.text("url"));
    TORVA_TRY_ASSIGN(sha256, fields.text("sha256"));
    TORVA_TRY_ASSIGN(size_bytes, fields.required<std::uint64_t>("sizeBytes", decode_u64));
    return FileListRef{std::move(url), std::move(sha256), size_bytes};
}

Decoded<PlatformBuild> decode_platform_build(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "PlatformBuild"));
    TORVA_TRY_ASSIGN(download_url, fields.text("downloadUrl"));
    TORVA_TRY_ASSIGN(sha256, fields.text("sha256"));
    TORVA_TRY_ASSIGN(size_bytes, fields.required<std::uint64_t>("sizeBytes", decode_u64));
    TORVA_TRY_ASSIGN(executable, fields.text("executable"));
    // Tested before the PlatformBuild is made, so this decoder never hands on a build whose
    // executable points outside its folder.
    if (auto problem = executable_problem(executable))
        return err(invalid_text("executable", executable, *problem));
    TORVA_TRY_ASSIGN(signature, fields.optional_text("signature"));
    TORVA_TRY_ASSIGN(files, fields.optional<FileListRef>("files", decode_file_list_ref));
    return PlatformBuild{std::move(download_url), std::move(sha256),    size_bytes,
                         std::move(executable),   std::move(signature), std::move(files)};
}

// Either build may be absent, and even both; a missing one becomes an error only when select_build
// is asked for it.
Decoded<ClientBuilds> decode_client_builds(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "ClientBuilds"));
    TORVA_TRY_ASSIGN(win64, fields.optional<PlatformBuild>("win64", decode_platform_build));
    TORVA_TRY_ASSIGN(mac, fields.optional<PlatformBuild>("mac", decode_platform_build));
    return ClientBuilds{std::move(win64), std::move(mac)};
}

// A slash would turn the name into a path through another folder, and a NUL would cut it short
// wherever it is passed as a C string.
bool breaks_name_rule(const std::string& text) {
    return text.find('/') != std::string::npos || text.find('\0') != std::string::npos;
}

}  // namespace

// Accepts any host text, so a caller that starts the game from the result has to apply
// server_host_problem itself, as decode_manifest does.
Decoded<ServerInfo> decode_server_info(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "ServerInfo"));
    TORVA_TRY_ASSIGN(name, fields.text("name"));
    TORVA_TRY_ASSIGN(host, fields.text("host"));
    TORVA_TRY_ASSIGN(port, fields.required<std::uint16_t>("port", decode_u16));
    return ServerInfo{std::move(name), std::move(host), port};
}

// Uses the keys that decode_server_info requires; renaming one here would make records already
// written unreadable unless the reader follows.
Json encode_server_info(const ServerInfo& server) {
    Json out = Json::object();
    out["name"] = server.name;
    out["host"] = server.host;
    out["port"] = server.port;
    return out;
}

Decoded<Manifest> decode_manifest(const JsonValue& value) {
    TORVA_TRY_ASSIGN(fields, FieldReader::of(value, "Manifest"));
    TORVA_TRY_ASSIGN(project, fields.text("project"));
    TORVA_TRY_ASSIGN(channel, fields.text("channel"));
    TORVA_TRY_ASSIGN(latest_version, fields.text("latestVersion"));
    TORVA_TRY_ASSIGN(build_id, fields.text("buildId"));
    TORVA_TRY_ASSIGN(released_at, fields.optional_text("releasedAt"));
    TORVA_TRY_ASSIGN(client, fields.required<ClientBuilds>("client", decode_client_builds));
    TORVA_TRY_ASSIGN(server, fields.required<ServerInfo>("server", decode_server_info));
    // Checked here rather than in the server's own reader, which also reads install records:
    // those stay readable, and a launch from one checks the host itself.
    if (auto problem = server_host_problem(server.host))
        return err(invalid_text("host", server.host, *problem));
    TORVA_TRY_ASSIGN(patch_notes_url, fields.optional_text("patchNotesUrl"));
    TORVA_TRY_ASSIGN(feedback_url, fields.optional_text("feedbackUrl"));
    TORVA_TRY_ASSIGN(known_issues_url, fields.optional_text("knownIssuesUrl"));
    return Manifest{std::move(project),        std::move(channel),
                    std::move(latest_version), std::move(build_id),
                    std::move(released_at),    std::move(client),
                    std::move(server),         std::move(patch_notes_url),
                    std::move(feedback_url),   std::move(known_issues_url)};
}

// An unknown key leaves `entry` null and a known platform without a build leaves it pointing at an
// empty optional. Both give the same error, which names the key.
Outcome<PlatformBuild> select_build(const Manifest& manifest, const std::string& platform_key) {
    const std::optional<PlatformBuild>* entry = nullptr;
    if (platform_key == "mac") entry = &manifest.client.mac;
    if (platform_key == "win64") entry = &manifest.client.win64;
    if (entry == nullptr || !entry->has_value()) return LauncherError::manifest(platform_key);
    // The first star follows the pointer and the second opens the optional. The build is copied
    // out, so the result does not depend on the manifest staying alive.
    return **entry;
}

// Stops at the first problem, with the version tested before the project.
Status check_file_name_fields(const Manifest& manifest) {
    const std::string& version = manifest.latest_version;
    // A version of this name would put the installed build in the folder used for staging, so it
    // is refused although it is otherwise a valid name.
    if (version == kStagingFolderName) {
        return LauncherError::install("latestVersion \"" + version +
                                      "\" is the name the launcher keeps for its staging folder");
    }
    // "." and ".." hold no slash, so breaks_name_rule lets them through, yet they mean the current
    // folder and its parent; an empty version would likewise name no folder of its own.
    if (version.empty() || version == "." || version == ".." || breaks_name_rule(version)) {
        return LauncherError::install("latestVersion \"" + version +
                                      "\" cannot name an install folder");
    }
    if (breaks_name_rule(manifest.project)) {
        return LauncherError::install("project \"" + manifest.project +
                                      "\" cannot name a download archive");
    }
    return ok_status();
}

}  // namespace torva

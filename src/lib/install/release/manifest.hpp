#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_fields.hpp"

namespace torva {

// Where a build's file list is published, and its digest, which the release signature binds.
struct FileListRef {
    std::string url;
    std::string sha256;
    std::uint64_t size_bytes = 0;
};

struct PlatformBuild {
    std::string download_url;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string executable;
    // Base64 of the studio's Ed25519 signature over the release (release_signature.hpp).
    std::optional<std::string> signature{};
    std::optional<FileListRef> files{};
};

struct ClientBuilds {
    std::optional<PlatformBuild> win64;
    std::optional<PlatformBuild> mac;
};

struct ServerInfo {
    std::string name;
    std::string host;
    std::uint16_t port = 0;

    friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

// The release manifest as the page fetched it. The native side only reads it.
struct Manifest {
    std::string project;
    std::string channel;
    std::string latest_version;
    std::string build_id;
    std::optional<std::string> released_at;
    ClientBuilds client;
    ServerInfo server;
    std::optional<std::string> patch_notes_url;
    std::optional<std::string> feedback_url;
    std::optional<std::string> known_issues_url;
};

// Strict reading of every level; both client entries are read whichever platform we run on.
Decoded<Manifest> decode_manifest(const JsonValue& value);
Decoded<ServerInfo> decode_server_info(const JsonValue& value);
Json encode_server_info(const ServerInfo& server);

// The build named by the platform key, or manifest "missing client.{key} entry".
Outcome<PlatformBuild> select_build(const Manifest& manifest, const std::string& platform_key);

// Refuses a version or project that cannot safely name a folder or a file.
Status check_file_name_fields(const Manifest& manifest);

}  // namespace torva

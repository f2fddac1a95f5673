#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/json.hpp"
#include "install/release/manifest.hpp"
#include "support/fault_server.hpp"

namespace torva::test {

// A real zip made with the zip tool from `files` (path inside the archive → content), stored
// without compression when `stored` so its size is what the test sets. Files that start with
// "#!" are stored as programs (executable).
enum class Compression { deflate, stored };
// What plain contents cannot say: entries that are links (path → target), files that are
// programs whatever they start with, and the modes folders are stored with (path → mode).
struct ZipExtras {
    std::map<std::string, std::string> links{};
    std::set<std::string> programs{};
    std::map<std::string, unsigned> folder_modes{};
};
std::string make_zip(const std::filesystem::path& work,
                     const std::map<std::string, std::string>& files,
                     Compression compression = Compression::deflate, const ZipExtras& extras = {});

// The file list the release tool publishes for the zip `bytes`, as its exact bytes.
std::string release_file_list(const std::filesystem::path& work, const std::string& zip_bytes);

// A small playable build: Torva.app with a program saying `marker` on its output, and into the
// file $GAME_REPORT names when that is set.
std::string make_game_zip(const std::filesystem::path& work, const std::string& marker = "game");

std::string sha256_hex(std::string_view bytes);

// A manifest offering one mac build of `version` at `url`; the build id is "b-{version}" unless
// given.
Manifest game_manifest(const std::string& url, const std::string& sha256, std::uint64_t size,
                       const std::string& version = "0.3.1", const std::string& build_id = "");

// download_and_install's page arguments for the manifest, as JSON text for torva-invoke.
std::string install_args(const Manifest& manifest);

// `size` bytes that do not compress; another seed gives other bytes.
std::string random_bytes(std::size_t size, std::uint64_t seed = 0);

// A build served by its own server, with the manifest that offers it.
struct ServedBuild {
    ServedBuild(std::string zip_bytes, const std::string& version, const std::string& build_id = "")
        : zip(std::move(zip_bytes)),
          server(zip),
          manifest(game_manifest(server.url(), sha256_hex(zip), zip.size(), version, build_id)) {}
    std::string zip;
    FaultServer server;
    Manifest manifest;
};

// A release as a studio publishes it: the zip and its file list (served as "/files.json") on one
// host, and the manifest that offers both.
struct ListedBuild {
    ListedBuild(const std::filesystem::path& work, const std::map<std::string, std::string>& files,
                const ZipExtras& extras, const std::string& version, const std::string& build_id);
    std::string zip;
    std::string list;
    FaultServer server;
    Manifest manifest;
};

}  // namespace torva::test

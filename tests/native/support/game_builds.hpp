#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/json.hpp"
#include "install/manifest.hpp"

namespace torva::test {

// A real zip made with the zip tool from `files` (path inside the archive → content), stored
// without compression when `stored` so its size is what the test sets.
enum class Compression { deflate, stored };
std::string make_zip(const std::filesystem::path& work,
                     const std::map<std::string, std::string>& files,
                     Compression compression = Compression::deflate);

// A small playable build: Torva.app with an executable saying `marker`.
std::string make_game_zip(const std::filesystem::path& work, const std::string& marker = "game");

std::string sha256_hex(std::string_view bytes);

// A manifest offering one mac build of `version` at `url`; the build id is "b-{version}" unless
// given.
Manifest game_manifest(const std::string& url, const std::string& sha256, std::uint64_t size,
                       const std::string& version = "0.3.1", const std::string& build_id = "");

// download_and_install's page arguments for the manifest, as JSON text for torva-invoke.
std::string install_args(const Manifest& manifest);

}  // namespace torva::test

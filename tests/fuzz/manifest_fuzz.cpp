// The release manifest: the page fetched it from the release host and hands it over whole.
#include <cstddef>
#include <cstdint>

#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "install/release/launch_fields.hpp"
#include "install/release/manifest.hpp"

namespace torva::fuzz {
namespace {

// What an accepted host may hold: a host name's or an IPv4 literal's characters, or an IPv6
// literal in brackets. Anything else would reach the game's command line.
bool plain_host(std::string_view host) {
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                             c == ':' || c == '[' || c == ']';
        if (!allowed) return false;
    }
    return true;
}

void check_build(const Manifest& manifest, const std::optional<PlatformBuild>& build,
                 const std::string& key) {
    auto selected = select_build(manifest, key);
    require(selected.ok() == build.has_value());
    if (!build) return;
    require(selected->executable == build->executable);
    require(!executable_problem(build->executable));
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torva;
    auto document = parse_json(fuzz::as_text(data, size));
    if (!document.ok()) return 0;
    auto manifest = decode_manifest(document.value());
    if (!manifest.ok()) return 0;
    // What the launch takes from a manifest obeys the rules a launch checks again.
    fuzz::require(!server_host_problem(manifest->server.host));
    fuzz::require(fuzz::plain_host(manifest->server.host));
    fuzz::check_build(*manifest, manifest->client.mac, "mac");
    fuzz::check_build(*manifest, manifest->client.win64, "win64");
    fuzz::require(!select_build(*manifest, "linux").ok());
    (void)check_file_name_fields(*manifest);
    // The server record is kept in the install record: what is written reads back the same.
    auto server =
        decode_server_info(JsonValue::parse(dump_json(encode_server_info(manifest->server))));
    fuzz::require(server.ok() && server.value() == manifest->server);
    return 0;
}

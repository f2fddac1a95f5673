// The release signature: the text a manifest entry is signed as, and the check of a signature
// against the release key. Each input is read twice: as a manifest, and as the signature text
// of a release the test key really signed.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "install/installed/rfc3339.hpp"
#include "install/release/release_signature.hpp"

namespace torva::fuzz {
namespace {

// The first release of the shared signing vectors, with its key and genuine signature.
struct SignedRelease {
    std::string public_key;
    std::string platform;
    Manifest manifest;
    PlatformBuild build;
};

SignedRelease load_signed_release() {
    std::ifstream file(TORVA_SIGNING_VECTORS);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const JsonValue vectors = JsonValue::parse(text);
    const JsonValue& first = vectors.at("cases").at(0);
    SignedRelease release{vectors.at("publicKey").get<std::string>(),
                          first.at("platform").get<std::string>(),
                          decode_manifest(first.at("manifest")).value(),
                          {}};
    release.build = select_build(release.manifest, release.platform).value();
    require(
        verify_release(release.public_key, release.manifest, release.build, release.platform).ok());
    return release;
}

const SignedRelease& signed_release() {
    static const SignedRelease release = load_signed_release();
    return release;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The signed text reads back line by line as exactly the values the launcher takes, in order,
// so no two releases share one text. It is refused only for a value that cannot be a line.
void check_canonical_text(const Manifest& manifest, const PlatformBuild& build,
                          const std::string& platform) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"project", manifest.project},
        {"channel", manifest.channel},
        {"latestVersion", manifest.latest_version},
        {"buildId", manifest.build_id},
        {"releasedAt", manifest.released_at.value_or("")},
        {"platform", platform},
        {"sha256", lower(build.sha256)},
        {"sizeBytes", std::to_string(build.size_bytes)},
        {"executable", build.executable},
        {"server.name", manifest.server.name},
        {"server.host", manifest.server.host},
        {"server.port", std::to_string(manifest.server.port)},
        {"files.sha256", build.files ? lower(build.files->sha256) : ""},
        {"files.sizeBytes", build.files ? std::to_string(build.files->size_bytes) : ""},
    };
    const auto text = canonical_release_text(manifest, build, platform);
    if (!text) {
        // Only a release without a date to order it by, or with a value no line can carry.
        bool unsignable = !manifest.released_at || !parse_rfc3339(*manifest.released_at);
        for (const auto& [name, value] : expected)
            unsignable =
                unsignable || value.find_first_of(std::string("\n\0", 2)) != std::string::npos;
        require(unsignable);
        return;
    }
    std::string_view rest = *text;
    auto next_line = [&rest] {
        const auto end = rest.find('\n');
        require(end != std::string_view::npos);
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    require(next_line() == "torva-release-signature-v2");
    for (const auto& [name, value] : expected) {
        const std::string_view line = next_line();
        require(line.size() == name.size() + 1 + value.size());
        require(line.starts_with(name) && line[name.size()] == '=' && line.ends_with(value));
    }
    require(rest.empty());
}

void read_as_manifest(std::string_view input) {
    auto document = parse_json(input);
    if (!document.ok()) return;
    auto manifest = decode_manifest(document.value());
    if (!manifest.ok()) return;
    const SignedRelease& release = signed_release();
    for (const std::string platform : {"mac", "win64"}) {
        auto build = select_build(*manifest, platform);
        if (!build.ok()) continue;
        check_canonical_text(*manifest, *build, platform);
        require(verify_release("", *manifest, *build, platform).ok());
        auto verified = verify_release(release.public_key, *manifest, *build, platform);
        if (!verified.ok()) {
            require(verified.error().kind() == ErrorKind::integrity);
        } else {
            require(build->signature && canonical_release_text(*manifest, *build, platform));
        }
        // Whatever the signature field holds, read as a key it is refused, never a crash.
        if (build->signature)
            require(!verify_release(*build->signature, *manifest, *build, platform).ok());
    }
}

std::vector<unsigned char> base64_bytes(std::string_view text) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    const int written =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    bytes.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return bytes;
}

// Only the genuine signature's bytes pass: any other text, however it is spelled, is refused.
void read_as_signature(std::string_view input) {
    const SignedRelease& release = signed_release();
    PlatformBuild build = release.build;
    build.signature = std::string(input);
    auto verified = verify_release(release.public_key, release.manifest, build, release.platform);
    if (!verified.ok()) {
        require(verified.error().kind() == ErrorKind::integrity);
        return;
    }
    constexpr std::size_t kSignatureBytes = 64;
    auto genuine = base64_bytes(*release.build.signature);
    auto given = base64_bytes(input);
    require(given.size() >= kSignatureBytes && genuine.size() >= kSignatureBytes);
    require(std::equal(genuine.begin(), genuine.begin() + kSignatureBytes, given.begin()));
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = torva::fuzz::as_text(data, size);
    torva::fuzz::read_as_manifest(input);
    torva::fuzz::read_as_signature(input);
    return 0;
}

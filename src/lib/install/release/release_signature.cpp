/*
 * Rebuilds the signed text of a release from the parsed manifest and checks the build's Ed25519
 * signature over it with OpenSSL. The single-key check decodes key and signature, has the text
 * made, and only then runs the cryptographic test; the two-key overload runs that check once or
 * twice. Signer and launcher must arrive at the same bytes, so changing the text's names, order or
 * spelling invalidates signatures already made.
 */
#include "install/release/release_signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "install/installed/rfc3339.hpp"

namespace torva {

namespace {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// A newline inside a value could pass for the start of another key=value line, so two different
// manifests could yield the same signed text.
bool signable(std::string_view value) {
    return value.find('\n') == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strict base64 (standard alphabet, padded): anything else is no signature at all.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // Four characters stand for three bytes, so other lengths end here; refusing empty text also
    // keeps size() - 2 below from wrapping around.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const bool valid = std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '+' || c == '/' || c == '=';
    });
    // Padding may start only at one of the last two places, and if at the second last, the last
    // must be '=' too: "QQ==" and "QUI=" pass, "QQ=A" and "Q===" do not.
    const auto padding = text.find('=');
    if (!valid || (padding != std::string_view::npos && padding < text.size() - 2) ||
        (padding == text.size() - 2 && text.back() != '='))
        return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int written =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes in its result, so they are cut off again: a
    // 32-byte key comes as 44 characters with one '=', decodes to 33 bytes and is trimmed to 32.
    const std::size_t pad = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    bytes.resize(static_cast<std::size_t>(written) - pad);
    return bytes;
}

bool signature_verifies(const std::vector<unsigned char>& key,
                        const std::vector<unsigned char>& signature, const std::string& text) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!pkey || !context) return false;
    // Ed25519 does its own hashing, so no digest is named here and the message goes in with one
    // EVP_DigestVerify call, not in updates.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

}  // namespace

std::optional<std::string> canonical_release_text(const Manifest& manifest,
                                                  const PlatformBuild& build,
                                                  std::string_view platform_key) {
    // Without its date a release cannot be ordered against the installed one, so it cannot be
    // signed either.
    if (!manifest.released_at || !parse_rfc3339(*manifest.released_at)) return std::nullopt;
    // Digests are lower-cased so that their hex case in the manifest does not change the signed
    // text. A build without a file list still gets both files lines, with nothing after the '='.
    const std::pair<std::string_view, std::string> lines[] = {
        {"project", manifest.project},
        {"channel", manifest.channel},
        {"latestVersion", manifest.latest_version},
        {"buildId", manifest.build_id},
        {"releasedAt", *manifest.released_at},
        {"platform", std::string(platform_key)},
        {"sha256", lower(build.sha256)},
        {"sizeBytes", std::to_string(build.size_bytes)},
        {"executable", build.executable},
        {"server.name", manifest.server.name},
        {"server.host", manifest.server.host},
        {"server.port", std::to_string(manifest.server.port)},
        {"files.sha256", build.files ? lower(build.files->sha256) : ""},
        {"files.sizeBytes", build.files ? std::to_string(build.files->size_bytes) : ""},
    };
    std::string text = "torva-release-signature-v2\n";
    for (const auto& [name, value] : lines) {
        if (!signable(value)) return std::nullopt;
        text.append(name).append("=").append(value).append("\n");
    }
    return text;
}

Status verify_release(std::string_view public_key_base64, const Manifest& manifest,
                      const PlatformBuild& build, std::string_view platform_key) {
    if (public_key_base64.empty()) return ok_status();
    if (!build.signature) return LauncherError::integrity_text("release signature missing");
    const auto mismatch = LauncherError::integrity_text("release signature does not match");
    const auto key = decode_base64(public_key_base64);
    const auto signature = decode_base64(*build.signature);
    const auto text = canonical_release_text(manifest, build, platform_key);
    // Undecodable input, wrong lengths and a manifest that has no signable text get the same
    // answer as a signature that fails.
    if (!key || key->size() != kPublicKeyBytes || !signature ||
        signature->size() != kSignatureBytes || !text)
        return mismatch;
    if (!signature_verifies(*key, *signature, *text)) return mismatch;
    return ok_status();
}

Status verify_release(const ReleaseKeys& keys, const Manifest& manifest, const PlatformBuild& build,
                      std::string_view platform_key) {
    Status first = verify_release(keys.key, manifest, build, platform_key);
    // An empty spare must stop here: the single-key check passes every build when its key is
    // empty, which would turn the first key's refusal into a pass.
    if (first.ok() || keys.spare.empty()) return first;
    // The first key's answer stands when the spare does not verify either: both say the same
    // thing about a build that neither key signed.
    if (verify_release(keys.spare, manifest, build, platform_key).ok()) return ok_status();
    return first;
}

}  // namespace torva

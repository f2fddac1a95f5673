// Times the launcher's release-signature check (canonical text, base64, Ed25519 through
// OpenSSL) on a signed manifest from the shared vectors: what one install pays for it.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "install/release/release_signature.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: verify_cost VECTORS_JSON\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const auto vectors = torva::JsonValue::parse(text.str());
    const auto manifest = torva::decode_manifest(vectors["cases"][0]["manifest"]);
    const std::string key = vectors["publicKey"].get<std::string>();
    if (!manifest.ok()) return 1;
    const auto& build = *manifest->client.mac;
    constexpr int kRounds = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        if (!torva::verify_release(key, *manifest, build, "mac").ok()) return 1;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::printf("verify_release: %.1f us per install (%d rounds)\n", took.count() / kRounds,
                kRounds);
    return 0;
}

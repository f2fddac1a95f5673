#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "install/release/manifest.hpp"

namespace torva {

// A release is trusted only as the studio signed it: an Ed25519 signature, made offline with the
// studio's key, over one text that binds everything the launcher takes from the manifest for one
// platform (what it downloads, checks, starts, and where it sends the player):
//
//   torva-release-signature-v2
//   project=…  channel=…  latestVersion=…  buildId=…  releasedAt=…  platform=…
//   sha256=… (lower case)  sizeBytes=…  executable=…  server.name=…  server.host=…
//   server.port=…  files.sha256=…  files.sizeBytes=…
//
// one "key=value" a line in that order, each line ended by "\n", values verbatim. The download
// address is not bound, so builds may move between hosts: the digest binds the bytes. The date
// (RFC 3339, required) orders releases, so an older one replayed after a newer one is refused. The
// file list's digest and size are empty for a build that has none.

// The text that is signed, or nothing when a value holds "\n" or NUL and so cannot be.
std::optional<std::string> canonical_release_text(const Manifest& manifest,
                                                  const PlatformBuild& build,
                                                  std::string_view platform_key);

// Checks the build's signature against the release key (base64 of the raw 32-byte public key).
// With no key (a build for local experiments) every build passes. Fails with the integrity kind:
// "release signature missing" or "release signature does not match".
Status verify_release(std::string_view public_key_base64, const Manifest& manifest,
                      const PlatformBuild& build, std::string_view platform_key);

// The keys a launcher trusts: the studio's release key and a spare it keeps offline, so that a
// launcher signed for by the spare can replace one whose first key was lost or leaked.
struct ReleaseKeys {
    std::string_view key;
    std::string_view spare;  // empty: none
};

// As above, passing when either key verifies; with neither key every build passes.
Status verify_release(const ReleaseKeys& keys, const Manifest& manifest, const PlatformBuild& build,
                      std::string_view platform_key);

}  // namespace torva

/*
 * Fills a Settings record from the constants of the build.
 */
#include "core/settings.hpp"

#include "core/build_config.hpp"

namespace torva {

// Designated initialisers must keep the order in which Settings declares its fields. `patience` is
// not named, so it keeps its defaults of 60 s and 1000 ms.
Settings Settings::from_build() {
    return Settings{
        .platform_key = build::kPlatformKey,
        .bundle_identifier = build::kBundleIdentifier,
        .product_name = build::kProductName,
        .version = build::kVersion,
        .version_major = build::kVersionMajor,
        .version_minor = build::kVersionMinor,
        .version_micro = build::kVersionMicro,
        .account_base_url = build::kAccountBaseUrl,
        .ca_file = std::nullopt,
        .release_public_key = build::kReleasePublicKey,
        .release_spare_public_key = build::kReleaseSparePublicKey,
    };
}

}  // namespace torva

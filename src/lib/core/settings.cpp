#include "core/settings.hpp"

#include "core/build_config.hpp"

namespace torva {

Settings Settings::from_build() {
    return Settings{
        .platform_key = build::kPlatformKey,
        .bundle_identifier = build::kBundleIdentifier,
        .product_name = build::kProductName,
        .version = build::kVersion,
        .account_base_url = build::kAccountBaseUrl,
        .manifest_url = build::kManifestUrl,
        .lobby_url = build::kLobbyUrl,
        .ca_file = std::nullopt,
    };
}

}  // namespace torva

/*
 * Decides whether a release may be installed. accept_release picks the platform's build and takes
 * it through the name check, the signature check and, when something is installed, the order
 * check; the first failure is returned, and the build comes out only after the last check.
 * check_release_order works from the manifest and the install record alone and keeps no state.
 */
#include "install/release_order.hpp"

#include "install/installed/rfc3339.hpp"
#include "install/release/release_signature.hpp"

namespace torva {

namespace {

std::string release_name(const Manifest& manifest) {
    return "release " + manifest.latest_version;
}

Status refused(std::string text) {
    return LauncherError::integrity_text(std::move(text));
}

}  // namespace

Status check_release_order(const InstallState& installed, const Manifest& manifest) {
    if (installed.project && manifest.project != *installed.project) {
        return refused(release_name(manifest) + " is for project " + manifest.project +
                       ", not the installed " + *installed.project);
    }
    if (manifest.channel != installed.channel) {
        return refused(release_name(manifest) + " is for channel " + manifest.channel +
                       ", not the installed " + installed.channel);
    }
    if (!installed.released_at || !manifest.released_at) return ok_status();
    const auto was = parse_rfc3339(*installed.released_at);
    const auto now = parse_rfc3339(*manifest.released_at);
    if (!was || !now) return ok_status();
    const std::string against = " the installed " + installed.installed_version;
    if (*now < *was) return refused(release_name(manifest) + " is older than" + against);
    // Equal dates pass only for the build already installed: with 0.4.0 installed, another build
    // id carrying the same date is refused, while the same id counts as a repair.
    if (*now == *was && manifest.build_id != installed.installed_build_id)
        return refused(release_name(manifest) + " is no newer than" + against);
    return ok_status();
}

Outcome<PlatformBuild> accept_release(const AppContext& context, const Manifest& manifest,
                                      const std::optional<InstallState>& installed) {
    const std::string& platform = context.settings.platform_key;
    TORVA_TRY_ASSIGN(build, select_build(manifest, platform));
    TORVA_TRY(check_file_name_fields(manifest));
    // The signature comes before the order check, which relies on the project, channel and date
    // that the signature covers.
    TORVA_TRY(verify_release(
        ReleaseKeys{context.settings.release_public_key, context.settings.release_spare_public_key},
        manifest, build, platform));
    if (installed) TORVA_TRY(check_release_order(*installed, manifest));
    return build;
}

}  // namespace torva

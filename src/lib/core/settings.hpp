#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace torva {

// How patient downloads are. The launcher always uses these defaults; the command-line driver
// may shorten them so that tests of stalls and retries run in seconds.
struct DownloadPatience {
    std::chrono::seconds stall_time{60};         // a transfer this long below 1 KiB/s has stalled
    std::chrono::milliseconds retry_unit{1000};  // one second of the waits between attempts
};

// What the native side needs to know about its deployment. The launcher takes these from the
// build; only the command-line driver may override the account service and the release key, add
// a CA bundle and shorten the download waits. The manifest and lobby addresses are the page's own:
// the build writes them into addresses.js, and nothing native reads them.
struct Settings {
    std::string platform_key;
    std::string bundle_identifier;
    std::string product_name;  // the window title; names the logs folder
    std::string version;       // "major.minor.micro", as the numbers below
    unsigned version_major = 0;
    unsigned version_minor = 0;
    unsigned version_micro = 0;
    std::string account_base_url;
    std::optional<std::string> ca_file;  // trusted instead of the system store when set
    // Base64 of the studio's Ed25519 public key; releases must be signed with its private key.
    // Empty: signatures are not checked.
    std::string release_public_key;
    // Base64 of a second key the studio keeps offline; a release signed with either verifies.
    std::string release_spare_public_key;
    DownloadPatience patience{};

    static Settings from_build();
};

}  // namespace torva

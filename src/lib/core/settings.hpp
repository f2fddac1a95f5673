#pragma once

#include <optional>
#include <string>

namespace torva {

// What the native side needs to know about its deployment. The launcher takes these from the
// build; only the command-line driver may override the account service and add a CA bundle.
struct Settings {
    std::string platform_key;
    std::string bundle_identifier;
    std::string product_name;
    std::string version;
    std::string account_base_url;
    std::string manifest_url;
    std::string lobby_url;
    std::optional<std::string> ca_file;  // trusted instead of the system store when set

    static Settings from_build();
};

}  // namespace torva

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "install/installed/rfc3339.hpp"
#include "install/release/manifest.hpp"

namespace torva {

// What the launcher remembers of the one installed build (launcher.json).
struct InstallState {
    std::string channel;
    std::string manifest_url;
    std::string installed_version;
    std::string installed_build_id;
    UtcTime installed_at;
    std::filesystem::path install_path;
    std::string executable;
    std::optional<ServerInfo> server;
    std::optional<UtcTime> last_checked;
    std::optional<std::string> last_error;
    // The installed release's project and its signed date, verbatim: an update must be of the same
    // project and channel, and newer. Absent in a record written before they were kept.
    std::optional<std::string> project;
    std::optional<std::string> released_at;
};

// The twelve keys in their fixed order, absent values as null.
Json encode_install_state(const InstallState& state);
// The record file's bytes: two-space pretty layout, UTF-8 unescaped, no final newline. A path
// that is not UTF-8 cannot be written and fails with the json kind.
Outcome<std::string> format_install_record(const InstallState& state);
// Nothing when the bytes are not a usable record (any reason: the reason is not kept).
std::optional<InstallState> parse_install_state(std::string_view bytes);

// The record, or nothing when none is usable or its install folder is gone.
Outcome<std::optional<InstallState>> read_install_state(const AppContext& context);
// Replaces the record whole and atomically: a crash or a full disk leaves the old record or the
// new one, never a torn file.
Status write_install_state(const AppContext& context, const InstallState& state);

}  // namespace torva

#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace torva {

namespace fs = std::filesystem;

// The places the launcher keeps its files. Computing a folder never creates or checks anything.
class Folders {
  public:
    explicit Folders(const Settings& settings)
        : bundle_identifier_(settings.bundle_identifier), product_name_(settings.product_name) {}

    // HOME when set, else the account's home folder from the user database.
    [[nodiscard]] static Outcome<fs::path> home_dir();

    [[nodiscard]] Outcome<fs::path> app_data_dir() const;
    [[nodiscard]] Outcome<fs::path> versions_dir() const;
    [[nodiscard]] Outcome<fs::path> cache_dir() const;       // cache/downloads
    [[nodiscard]] Outcome<fs::path> cache_root_dir() const;  // cache, which uninstall removes whole
    [[nodiscard]] Outcome<fs::path> install_record_path() const;
    // cache/staging: builds being unpacked, beside the versions folder on the same disk so that
    // a finished one can be renamed into place. Only an install writes there.
    [[nodiscard]] Outcome<fs::path> staging_dir() const;
    // Independent of the application data folder, so it is computed even when that fails.
    [[nodiscard]] Outcome<fs::path> logs_dir() const;

  private:
    std::string bundle_identifier_;
    std::string product_name_;
};

}  // namespace torva

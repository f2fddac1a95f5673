#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace torva {

namespace fs = std::filesystem;

// The staging folder's name inside the versions folder, which no version may take.
inline constexpr std::string_view kStagingFolderName = ".staging";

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
    // The installed build's file list with what each file looked like when placed.
    [[nodiscard]] Outcome<fs::path> installed_files_path() const;
    // versions/.staging: builds being unpacked and builds moved aside, inside the versions folder
    // so that they are on its disk, wherever the cache is, and a finished one is renamed into
    // place in one step. Only an install writes there.
    [[nodiscard]] Outcome<fs::path> staging_dir() const;
    // cache/staging, where earlier launchers staged their builds: only ever reclaimed.
    [[nodiscard]] Outcome<fs::path> former_staging_dir() const;
    // Independent of the application data folder, so it is computed even when that fails.
    [[nodiscard]] Outcome<fs::path> logs_dir() const;

  private:
    std::string bundle_identifier_;
    std::string product_name_;
};

}  // namespace torva

#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace torva {

// The staging folder's name inside the versions folder, which no version may take.
inline constexpr std::string_view kStagingFolderName = ".staging";

// The places the launcher keeps its files. Computing a folder never creates or checks anything.
class Folders {
  public:
    explicit Folders(const Settings& settings)
        : bundle_identifier_(settings.bundle_identifier), product_name_(settings.product_name) {}

    // HOME when set, else the account's home folder from the user database.
    [[nodiscard]] static Outcome<std::filesystem::path> home_dir();

    [[nodiscard]] Outcome<std::filesystem::path> app_data_dir() const;
    [[nodiscard]] Outcome<std::filesystem::path> versions_dir() const;
    // cache/downloads, where archives wait while they arrive and until they are unpacked.
    [[nodiscard]] Outcome<std::filesystem::path> downloads_dir() const;
    // cache, which uninstall removes whole.
    [[nodiscard]] Outcome<std::filesystem::path> cache_root_dir() const;
    [[nodiscard]] Outcome<std::filesystem::path> install_record_path() const;
    // The installed build's file list with what each file looked like when placed.
    [[nodiscard]] Outcome<std::filesystem::path> installed_files_path() const;
    // The chunk tables of the installed build's chunked files, beside its file list.
    [[nodiscard]] Outcome<std::filesystem::path> installed_chunks_path() const;
    // versions/.staging: builds being unpacked and builds moved aside, inside the versions folder
    // so that they are on its disk, wherever the cache is, and a finished one is renamed into
    // place in one step. Only an install writes there.
    [[nodiscard]] Outcome<std::filesystem::path> staging_dir() const;
    // cache/staging, where earlier launchers staged their builds: only ever reclaimed.
    [[nodiscard]] Outcome<std::filesystem::path> former_staging_dir() const;
    // Independent of the application data folder, so it is computed even when that fails.
    [[nodiscard]] Outcome<std::filesystem::path> logs_dir() const;

  private:
    std::string bundle_identifier_;
    std::string product_name_;
};

}  // namespace torva

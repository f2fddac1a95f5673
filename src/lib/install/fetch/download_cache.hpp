#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace torva {

// What If-Range may carry from an answer: its strong ETag, else its Last-Modified, else nothing.
std::string http_validator(const std::string& etag, const std::string& last_modified);

// Which build a kept archive in the download cache holds, and the server's validator for it, so
// an interrupted download can ask for just the rest of the same bytes.
struct KeptDownload {
    std::string archive;  // the archive's file name in the download cache folder
    std::string download_url;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string etag;
    std::string last_modified;

    [[nodiscard]] bool same_build(const KeptDownload& other) const {
        return archive == other.archive && download_url == other.download_url &&
               sha256 == other.sha256 && size_bytes == other.size_bytes;
    }
    // What If-Range may carry: a strong ETag, else Last-Modified, else nothing.
    [[nodiscard]] std::string validator() const;
};

// The download cache folder: archives, and one record (under a fixed name, whatever the version)
// saying which build the archive being downloaded belongs to.
class DownloadCache {
  public:
    explicit DownloadCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] std::filesystem::path archive_path(const std::string& name) const {
        return folder_ / name;
    }

    // Makes the cache ready to download `wanted`: everything kept for other builds, archives no
    // record vouches for and leftover temporaries are removed. Answers what is kept of `wanted`
    // (its record, with the bytes already in its archive), if anything.
    struct Kept {
        KeptDownload record;
        std::uint64_t bytes = 0;
    };
    std::optional<Kept> prepare_for(const KeptDownload& wanted) const;

    // Written before the first byte of a fresh download, replacing the last record whole.
    [[nodiscard]] Status remember(const KeptDownload& download) const;
    // Drops the record, and the archive with it.
    void forget(const KeptDownload& download) const;
    // Drops every record and archive kept: once a build is installed, by whichever road, no
    // partial download is worth its disk any more.
    void forget_all() const;

  private:
    [[nodiscard]] std::optional<KeptDownload> read_record() const;
    [[nodiscard]] std::filesystem::path record_path() const;
    // Removes every file of the folder but those `keep` names.
    template <class Keep>
    void remove_files_but(Keep keep) const;

    std::filesystem::path folder_;
};

}  // namespace torva

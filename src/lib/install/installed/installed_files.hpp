#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/app_context.hpp"
#include "core/error.hpp"
#include "install/release/file_list.hpp"

namespace torva {

// What a file looked like when the launcher placed it: a cheap sign that nobody changed it since.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The verified file list of the installed build (installed-files.json), with each file's stamp.
struct InstalledFiles {
    std::string build_id;
    FileList list;
    std::unordered_map<std::string, FileStamp> stamps;  // by path, files only
};

// The stamp of the file at `path` as it is now, or nothing when there is no regular file there.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
// The stamp of a file whose metadata is at hand.
FileStamp stamp_of(const struct stat& info);

// Stamps every listed file under `folder`; fails when one is missing or not of its listed size.
Outcome<InstalledFiles> stamp_installed_files(std::string build_id, FileList list,
                                              const std::filesystem::path& folder);

// The kept list when there is a usable one for `build_id`; any other (none, unreadable, another
// build's) is nothing.
std::optional<InstalledFiles> read_installed_files(const AppContext& context,
                                                   const std::string& build_id);
// Replaced whole and atomically, like the install record.
Status write_installed_files(const AppContext& context, const InstalledFiles& files);
Status forget_installed_files(const AppContext& context);

}  // namespace torva

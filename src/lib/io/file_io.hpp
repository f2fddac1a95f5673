#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// True when `path` names something, following links: a dangling link is not there. Never
// throws, unlike std::filesystem::exists on a path it cannot examine.
bool exists_following_links(const std::filesystem::path& path);

// A new file or folder named `prefix` followed by six random characters, made without a race
// against another process choosing the same name. The file comes opened for writing.
struct UniqueFile {
    UniqueFd fd;
    std::filesystem::path path;
};
Outcome<UniqueFile> create_unique_file(const std::filesystem::path& prefix);
Outcome<std::filesystem::path> create_unique_folder(const std::filesystem::path& prefix);

// The whole content of a file.
Outcome<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a sibling temporary file "{name}.XXXXXX", flushes it to disk and renames it over `path`,
// so a crash or a full disk leaves the old content or the new, never a torn file.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Flushes every change made on the file system that holds `path` to the disk.
Status sync_file_system(const std::filesystem::path& path);

// Flushes a folder's own entries (names created, renamed or removed in it) to the disk.
void sync_folder_entries(const std::filesystem::path& folder);

}  // namespace torva

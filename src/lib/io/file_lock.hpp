#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// An exclusive advisory lock on a file, held until the value is dropped. Other processes and
// other holders in this one are kept out alike; the kernel lets go when the holder dies.
class FileLock {
  public:
    // The lock, or nothing when someone else holds it. The file is created when missing.
    static Outcome<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace torva

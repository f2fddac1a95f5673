#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// Exclusive keeps every other holder out; shared ones only keep out an exclusive holder.
enum class LockMode { exclusive, shared };

// An advisory lock on a file, held until the value is dropped. Other processes and other holders
// in this one are kept out alike; the kernel lets go when the last descriptor of it is closed, so
// a child that was handed a copy (fd()) holds it on after the value here is dropped.
class FileLock {
  public:
    // The lock, or nothing when someone else holds it as the mode cannot share. The file is
    // created when missing.
    static Outcome<std::optional<FileLock>> try_acquire(const std::filesystem::path& path,
                                                        LockMode mode = LockMode::exclusive);

    // The descriptor the lock is held through; close-on-exec, like every descriptor of ours.
    [[nodiscard]] int fd() const { return fd_.get(); }

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace torva

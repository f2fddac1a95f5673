/*
 * Wraps the rename and stat system calls so that a failure comes back as errno in a
 * std::error_code, not as an exception. The functions share no state.
 */
#include "io/path_exchange.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace torva {

// The one platform call: macOS spells it renamex_np(first, second, RENAME_SWAP).
Result<Unit, std::error_code> exchange_paths(const std::filesystem::path& first,
                                             const std::filesystem::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        return std::error_code(errno, std::generic_category());
    return Unit{};
}

Result<Unit, std::error_code> move_path(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    // An existing file at `to` is replaced, and so is an empty folder when `from` is a folder; a
    // folder with entries makes the call fail.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::error_code(errno, std::generic_category());
    return Unit{};
}

Result<Unit, std::error_code> require_same_file_system(const std::filesystem::path& first,
                                                       const std::filesystem::path& second) {
    struct stat a {};
    struct stat b {};
    // Both paths must exist already: a target not made yet gives ENOENT, not EXDEV.
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0)
        return std::error_code(errno, std::generic_category());
    if (a.st_dev != b.st_dev) return std::error_code(EXDEV, std::generic_category());
    return Unit{};
}

}  // namespace torva

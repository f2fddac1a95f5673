#include "install/unpack/free_space.hpp"

#include <limits>
#include <string>

#include "io/disk_space.hpp"

namespace torva {

Status require_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                          std::string_view purpose) {
    TORVA_TRY_ASSIGN(available, available_bytes(folder));
    // A need near 2^64 (a hostile archive's sizes) must not wrap round to a small one.
    std::uint64_t wanted = 0;
    if (__builtin_add_overflow(needed, kFreeSpaceMargin, &wanted))
        wanted = std::numeric_limits<std::uint64_t>::max();
    if (available >= wanted) return ok_status();
    return LauncherError::io("not enough free space to " + std::string(purpose) + ": " +
                             describe_size(wanted) + " needed, " + describe_size(available) +
                             " available in " + folder.string());
}

}  // namespace torva

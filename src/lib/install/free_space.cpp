/*
 * Checks that a folder's disk can take a step's bytes plus a fixed margin, and otherwise answers
 * an io error with both amounts.
 */
#include "install/free_space.hpp"

#include <string>

#include "io/disk_space.hpp"

namespace torva {

Status require_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                          std::string_view purpose) {
    TORVA_TRY_ASSIGN(available, available_bytes(folder));
    const std::uint64_t wanted = needed + kFreeSpaceMargin;
    // Having exactly the wanted amount is enough.
    if (available >= wanted) return ok_status();
    return LauncherError::io("not enough free space to " + std::string(purpose) + ": " +
                             describe_size(wanted) + " needed, " + describe_size(available) +
                             " available in " + folder.string());
}

}  // namespace torva

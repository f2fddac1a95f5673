#include "io/path_exchange.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace torva {

// The one platform call: macOS spells it renamex_np(first, second, RENAME_SWAP).
Result<Unit, std::error_code> exchange_paths(const std::filesystem::path& first,
                                             const std::filesystem::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        return std::error_code(errno, std::generic_category());
    return Unit{};
}

}  // namespace torva

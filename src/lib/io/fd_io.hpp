#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace torva {

// Reads a descriptor to its end. Fails with the OS error of the first failing read.
Result<std::string, std::error_code> read_to_end(int fd);
// Writes every byte, retrying short writes.
Result<Unit, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace torva

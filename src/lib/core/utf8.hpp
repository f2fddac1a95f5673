#pragma once

#include <string>
#include <string_view>

namespace torva {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

}  // namespace torva

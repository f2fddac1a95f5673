#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torva {

// Parses a document and refuses one in which any object repeats a key: a record whose meaning
// depends on which of two values wins is not one we can trust. The failure is the reader's text.
Result<Json, std::string> parse_json_unique_keys(std::string_view text);

}  // namespace torva

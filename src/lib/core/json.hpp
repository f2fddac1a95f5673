#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace torva {

// Insertion-ordered, because every record the launcher writes has a fixed key order.
using Json = nlohmann::ordered_json;

// Compact JSON with UTF-8 kept as it is; invalid UTF-8 is replaced rather than thrown on.
std::string dump_json(const Json& value);

}  // namespace torva

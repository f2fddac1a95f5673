#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "core/result.hpp"

namespace torva {

// What the launcher writes: insertion-ordered, because every record it writes has a fixed key
// order.
using Json = nlohmann::ordered_json;

// What the launcher reads from outside (records, page calls, server replies): objects sorted by
// key, so a member is found in logarithmic time however wide a hostile object is.
using JsonValue = nlohmann::json;

// The value, or null when there is none; `encode` turns a present value into JSON first.
template <class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}
template <class T, class Encode>
Json json_or_null(const std::optional<T>& value, Encode encode) {
    return value ? Json(encode(*value)) : Json(nullptr);
}

// Compact JSON with UTF-8 kept as it is; invalid UTF-8 is replaced rather than thrown on.
std::string dump_json(const Json& value);

enum class DuplicateKeys { allowed, refused };

struct JsonRules {
    // Deeper values are never built: a document nested past this is refused whole.
    std::size_t max_depth = 256;
    // A record whose meaning depends on which of two values wins is not one we can trust.
    DuplicateKeys duplicates = DuplicateKeys::allowed;
    // Once raised, reading stops within a few thousand values: a long document (a file list of a
    // million entries takes seconds) must not hold up a pause.
    const CancelSignal* stop = nullptr;
};

struct JsonFailure {
    std::string reason;  // the reader's text, or "nesting deeper than N levels", or "stopped"
    // For a document nested too deep: the member keys leading to the first value that was.
    std::vector<std::string> too_deep_under;
    bool stopped = false;  // by the rules' stop signal, before the end
};

// Parses outside input without recursion and within the rules.
Result<JsonValue, JsonFailure> parse_json(std::string_view text, const JsonRules& rules = {});

// The JSON library's failure as json, keeping its description.
LauncherError json_error(const nlohmann::json::exception& error);

}  // namespace torva

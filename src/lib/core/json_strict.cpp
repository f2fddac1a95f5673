/*
 * Parses a document while a callback keeps one set of keys per open object, and returns a repeat
 * or a parse exception as an error text.
 */
#include "core/json_strict.hpp"

#include <set>
#include <vector>

namespace torva {

Result<Json, std::string> parse_json_unique_keys(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    std::string repeated;
    auto watch = [&](int /*depth*/, nlohmann::json::parse_event_t event, Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end && !open_objects.empty()) {
            open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty() && repeated.empty()) {
            auto key = parsed.get<std::string>();
            // Only the innermost set is asked: in {"a":{"a":1},"a":2} the inner `a` is new to its
            // own object, and the last `a` is the repeat.
            if (!open_objects.back().insert(key).second) repeated = key;
        }
        // True keeps each value; parsing goes on after a repeat, so a later syntax error is
        // reported instead of it.
        return true;
    };
    try {
        Json document = Json::parse(text, watch);
        if (!repeated.empty()) return err("duplicate field `" + repeated + "`");
        return document;
    } catch (const nlohmann::json::exception& e) {
        return err(std::string(e.what()));
    }
}

}  // namespace torva

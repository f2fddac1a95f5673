#include "core/json.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace torva {

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

LauncherError json_error(const nlohmann::json::exception& error) {
    return LauncherError::json(error.what());
}

namespace {

using Event = JsonValue::parse_event_t;

// Watches a parse as it goes. The reader itself keeps its own stack, so depth costs it nothing;
// what must never happen is building (and later copying or destroying, both recursive) a value
// deeper than the limit, so such values are dropped as they start.
class ParseWatch {
  public:
    explicit ParseWatch(const JsonRules& rules) : rules_(rules) {}

    bool on_event(int depth, Event event, JsonValue& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                if (level >= rules_.max_depth) return too_deep(level);
                if (event == Event::object_start) open_objects_.emplace_back();
                return true;
            case Event::object_end:
                if (!open_objects_.empty()) open_objects_.pop_back();
                return true;
            case Event::key:
                return on_key(level, parsed.get<std::string>());
            default:
                return true;
        }
    }

    std::optional<JsonFailure> failure;

  private:
    bool too_deep(std::size_t level) {
        if (!failure) {
            failure = JsonFailure{
                "nesting deeper than " + std::to_string(rules_.max_depth) + " levels",
                std::vector<std::string>(
                    keys_.begin(),
                    keys_.begin() + static_cast<std::ptrdiff_t>(std::min(level, keys_.size())))};
        }
        return false;
    }

    bool on_key(std::size_t level, std::string key) {
        if (level > 0) {
            keys_.resize(level - 1);  // arrays on the way hold their level with ""
            keys_.push_back(key);
        }
        if (rules_.duplicates == DuplicateKeys::refused && !open_objects_.empty() && !failure &&
            !open_objects_.back().insert(key).second) {
            failure = JsonFailure{"duplicate field `" + key + "`", {}};
        }
        return true;
    }

    const JsonRules& rules_;
    std::vector<std::set<std::string>> open_objects_;
    std::vector<std::string> keys_;  // the member key at each object level above the current
};

}  // namespace

Result<JsonValue, JsonFailure> parse_json(std::string_view text, const JsonRules& rules) {
    ParseWatch watch(rules);
    try {
        JsonValue document =
            JsonValue::parse(text, [&watch](int depth, Event event, JsonValue& parsed) {
                return watch.on_event(depth, event, parsed);
            });
        if (watch.failure) return std::move(*watch.failure);
        return document;
    } catch (const nlohmann::json::exception& e) {
        return JsonFailure{e.what(), {}};
    }
}

}  // namespace torva
